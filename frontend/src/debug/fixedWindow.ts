import { useCallback, useLayoutEffect, useState, type RefObject } from 'react'

/** The rows [start, end) to draw of `count` rows of `rowPx` in a view `height` high scrolled to `top`, plus `overscan` each side. */
export function windowRange(count: number, rowPx: number, overscan: number, top: number, height: number): [number, number] {
  const start = Math.min(count, Math.max(0, Math.floor(top / rowPx) - overscan))
  const end = Math.min(count, Math.ceil((top + height) / rowPx) + overscan)
  return [start, Math.max(start, end)]
}

/**
 * The rows to draw (positions from 0) and the full height of a list of equal
 * rows in `scroller`. Its cost does not grow with the list: a general
 * virtualiser keeps a measurement per row,
 * which for the explorer's lists of hundreds of thousands of items made every
 * tab switch and search rebuild that many records.
 */
export function useFixedWindow(scroller: RefObject<HTMLElement | null>, count: number, rowPx: number, overscan: number) {
  const [view, setView] = useState({ top: 0, height: 0 })
  const read = useCallback(() => {
    const el = scroller.current
    if (!el) return
    setView((old) => (old.top === el.scrollTop && old.height === el.clientHeight ? old : { top: el.scrollTop, height: el.clientHeight }))
  }, [scroller])
  // The scroll element appears with the list's first row.
  const present = count > 0
  useLayoutEffect(() => {
    const el = scroller.current
    if (!el) return
    read()
    el.addEventListener('scroll', read, { passive: true })
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(read) : null
    resize?.observe(el)
    return () => {
      el.removeEventListener('scroll', read)
      resize?.disconnect()
    }
  }, [scroller, read, present])
  // A shorter list clamps the scroll position without a scroll event.
  useLayoutEffect(read, [read, count])
  const [start, end] = windowRange(count, rowPx, overscan, view.top, view.height)
  const rows: number[] = []
  for (let row = start; row < end; row++) rows.push(row)
  return { rows, total: count * rowPx }
}
