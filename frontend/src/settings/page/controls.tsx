import { useId, type ReactNode } from 'react'
import { Icon } from '../../icons'
import { Tip } from '../../ui/Tip'

/** A panel of the settings page with its heading. */
export function Section({ title, tip, lead, children, label }: { title: ReactNode; tip?: ReactNode; lead?: ReactNode; children?: ReactNode; label?: string }) {
  return (
    <section aria-label={label ?? (typeof title === 'string' ? title : undefined)} className="flex flex-col gap-3 rounded-box border border-base-300 bg-base-100 p-4">
      <div className="flex items-center gap-2">
        <h2 className="text-lg font-semibold">{title}</h2>
        {tip && <InfoTip>{tip}</InfoTip>}
      </div>
      {lead && <div className="text-sm opacity-80">{lead}</div>}
      {children}
    </section>
  )
}

/** The info mark whose tooltip holds the explanation. */
export function InfoTip({ children }: { children: ReactNode }) {
  return (
    <Tip label={<div className="flex max-w-sm flex-col gap-1">{children}</div>} side="top">
      <button type="button" className="btn btn-ghost btn-xs btn-circle" aria-label="More information">
        <Icon name="info" size="sm" decorative />
      </button>
    </Tip>
  )
}

export interface ToggleProps {
  label: string
  checked: boolean
  onChange: (next: boolean) => void
  disabled?: boolean
  tip?: ReactNode
}

/** A labelled switch. */
export function Toggle({ label, checked, onChange, disabled, tip }: ToggleProps) {
  const id = useId()
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="flex items-center gap-1">
        <label htmlFor={id} className="cursor-pointer">
          {label}
        </label>
        {tip && <InfoTip>{tip}</InfoTip>}
      </div>
      <input
        id={id}
        type="checkbox"
        role="switch"
        className="toggle toggle-primary"
        checked={checked}
        disabled={disabled}
        aria-checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
    </div>
  )
}

export function Warning({ children }: { children: ReactNode }) {
  return <span className="text-warning">{children}</span>
}
