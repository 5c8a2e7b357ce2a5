import { cloneElement, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type PointerEvent, type ReactElement, type ReactNode } from 'react'
import { createPortal } from 'react-dom'

export const OPEN_DELAY_MS = 150
export const CLOSE_DELAY_MS = 100
const GAP_PX = 6

export type TriggerProps = {
  onPointerEnter?: (event: PointerEvent<HTMLElement>) => void
  onPointerLeave?: (event: PointerEvent<HTMLElement>) => void
  onFocus?: (event: FocusEvent<HTMLElement>) => void
  onBlur?: (event: FocusEvent<HTMLElement>) => void
}

/**
 * A card above its trigger while the pointer rests on it (or on the card) or
 * the trigger has keyboard focus; Escape closes it, and it moves below the
 * trigger when the window has no room above. Closed, it costs the trigger
 * four handlers and no element: a table draws one per row on every scrolled
 * frame, where a pop-up library's root per row doubled that frame's work in
 * WebKit (each root's mount effects commit a second time).
 */
export function HoverPopup({ trigger, children, className }: { trigger: ReactElement<TriggerProps>; children: ReactNode; className?: string }) {
  const [anchor, setAnchor] = useState<DOMRect | null>(null)
  // Where the card goes, worked out from its own size once it is laid out.
  const [place, setPlace] = useState<{ left: number; below: boolean } | null>(null)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  const target = useRef<HTMLElement | null>(null)
  const card = useRef<HTMLDivElement>(null)

  const schedule = (open: boolean, ms: number) => {
    clearTimeout(timer.current)
    timer.current = setTimeout(() => {
      const el = target.current
      setAnchor(open && el?.isConnected ? el.getBoundingClientRect() : null)
    }, ms)
  }
  useEffect(() => () => clearTimeout(timer.current), [])
  useEffect(() => {
    if (!anchor) return
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setAnchor(null)
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [anchor])
  // The card's size is known only after it is in the page: it is placed here,
  // before the browser draws it, so its first frame is already where it stays.
  useLayoutEffect(() => {
    const el = card.current
    if (!anchor || !el) {
      setPlace(null)
      return
    }
    setPlace({
      left: Math.max(GAP_PX, Math.min(anchor.left, window.innerWidth - GAP_PX - el.offsetWidth)),
      below: el.offsetHeight + GAP_PX > anchor.top,
    })
  }, [anchor])

  const own = trigger.props
  const handlers: TriggerProps = {
    onPointerEnter: (event) => {
      own.onPointerEnter?.(event)
      if (event.pointerType === 'touch') return
      target.current = event.currentTarget
      schedule(true, OPEN_DELAY_MS)
    },
    onPointerLeave: (event) => {
      own.onPointerLeave?.(event)
      schedule(false, CLOSE_DELAY_MS)
    },
    onFocus: (event) => {
      own.onFocus?.(event)
      target.current = event.currentTarget
      schedule(true, OPEN_DELAY_MS)
    },
    onBlur: (event) => {
      own.onBlur?.(event)
      schedule(false, 0)
    },
  }
  const below = place?.below ?? false
  const left = place?.left ?? 0
  return (
    <>
      {cloneElement(trigger, handlers)}
      {anchor &&
        createPortal(
          <div
            ref={card}
            className={className}
            data-side={below ? 'bottom' : 'top'}
            style={{
              position: 'fixed',
              left,
              ...(below ? { top: anchor.bottom + GAP_PX } : { bottom: window.innerHeight - anchor.top + GAP_PX }),
              ...(place ? {} : { visibility: 'hidden' }),
            }}
            onPointerEnter={() => clearTimeout(timer.current)}
            onPointerLeave={() => schedule(false, CLOSE_DELAY_MS)}
          >
            {children}
          </div>,
          document.body,
        )}
    </>
  )
}
