import { useEffect, useRef, useState, type ReactElement, type ReactNode } from 'react'
import { Slot, Tooltip } from 'radix-ui'

/**
 * A tooltip on hover or keyboard focus.
 *
 * A tooltip is a handful of components per trigger, drawn twice on mounting
 * (its anchor is handed up after the first drawing); a list of many cards
 * paid that for every card. The trigger is a plain element until the pointer
 * or the focus first reaches it, and only then becomes the tooltip's trigger.
 * The trigger is drawn anew then, so a focused one takes the focus back, and
 * shows its tooltip as focus does.
 */
export function Tip({ label, side = 'right', children, disabled }: { label: ReactNode; side?: 'right' | 'bottom' | 'top'; children: ReactElement; disabled?: boolean }) {
  const [reached, setReached] = useState<'pointer' | 'focus' | null>(null)
  const trigger = useRef<HTMLButtonElement>(null)
  useEffect(() => {
    if (reached === 'focus') trigger.current?.focus({ preventScroll: true })
  }, [reached])
  if (disabled) return children
  if (reached === null) {
    return (
      <Slot.Root onPointerEnter={() => setReached('pointer')} onFocus={() => setReached('focus')}>
        {children}
      </Slot.Root>
    )
  }
  return (
    <Tooltip.Root delayDuration={200}>
      <Tooltip.Trigger asChild ref={trigger}>
        {children}
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side={side} sideOffset={6} className="z-50 rounded bg-neutral px-2 py-1 text-xs text-neutral-content shadow">
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  )
}
