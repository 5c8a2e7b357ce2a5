import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { createPortal } from 'react-dom'

export const OPEN_DELAY_MS = 150
export const CLOSE_DELAY_MS = 100
const GAP_PX = 6

/**
 * When a hover card shows and for which trigger: `show` and `hide` open or
 * close it after a pause (a later call replaces an earlier one), `keep`
 * cancels a pending close (the pointer moved onto the card). Escape closes it.
 */
export function useHoverCard() {
  const [open, setOpen] = useState<{ anchor: DOMRect; trigger: HTMLElement } | null>(null)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])
  useEffect(() => {
    if (!open) return
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(null)
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [open])
  const [controls] = useState(() => ({
    show(trigger: HTMLElement, ms: number) {
      clearTimeout(timer.current)
      timer.current = setTimeout(() => setOpen(trigger.isConnected ? { anchor: trigger.getBoundingClientRect(), trigger } : null), ms)
    },
    hide(ms: number) {
      clearTimeout(timer.current)
      timer.current = setTimeout(() => setOpen(null), ms)
    },
    keep: () => clearTimeout(timer.current),
  }))
  return { open, ...controls }
}

/**
 * A card above `anchor` (below it when the window has no room above), kept
 * open while the pointer rests on it. It is placed from its own laid-out size
 * before the browser draws it, so its first frame is already where it stays.
 */
export function HoverCard({ anchor, className, onPointerEnter, onPointerLeave, children }: {
  anchor: DOMRect
  className?: string
  onPointerEnter: () => void
  onPointerLeave: () => void
  children: ReactNode
}) {
  const [place, setPlace] = useState<{ left: number; below: boolean } | null>(null)
  const card = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => {
    const el = card.current!
    setPlace({
      left: Math.max(GAP_PX, Math.min(anchor.left, window.innerWidth - GAP_PX - el.offsetWidth)),
      below: el.offsetHeight + GAP_PX > anchor.top,
    })
  }, [anchor])
  const below = place?.below ?? false
  return createPortal(
    <div
      ref={card}
      className={className}
      data-side={below ? 'bottom' : 'top'}
      style={{
        position: 'fixed',
        left: place?.left ?? 0,
        ...(below ? { top: anchor.bottom + GAP_PX } : { bottom: window.innerHeight - anchor.top + GAP_PX }),
        ...(place ? {} : { visibility: 'hidden' }),
      }}
      onPointerEnter={onPointerEnter}
      onPointerLeave={onPointerLeave}
    >
      {children}
    </div>,
    document.body,
  )
}
