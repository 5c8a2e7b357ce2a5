import type { ReactNode } from 'react'
import { Tooltip } from 'radix-ui'

/** A tooltip on hover or keyboard focus. */
export function Tip({ label, side = 'right', children, disabled }: { label: ReactNode; side?: 'right' | 'bottom' | 'top'; children: ReactNode; disabled?: boolean }) {
  if (disabled) return <>{children}</>
  return (
    <Tooltip.Root delayDuration={200}>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side={side} sideOffset={6} className="z-50 rounded bg-neutral px-2 py-1 text-xs text-neutral-content shadow">
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  )
}
