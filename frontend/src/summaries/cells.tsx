import { Icon } from '../icons'
import { specializationChips } from './format'
import type { ProfessionCount } from './types'

/** The Specializations cell: up to five chips (icon and count), then "+n" for the others. */
export function SpecializationChips({ counts }: { counts: ProfessionCount[] | null | undefined }) {
  const { chips, more } = specializationChips(counts)
  if (chips.length === 0) return <span className="opacity-70">Unknown</span>
  return (
    <span className="flex items-center gap-1 overflow-hidden">
      {chips.map((chip) => (
        <span key={chip.key} className="badge badge-sm gap-1 border-base-300 bg-base-200" title={chip.label}>
          {chip.icon ? <Icon name={chip.icon} size="sm" aria-label={chip.label} /> : <span>{chip.label}</span>}
          <b>{chip.count}</b>
        </span>
      ))}
      {more > 0 && <span className="badge badge-sm badge-ghost" title={`${more} more`}>+{more}</span>}
    </span>
  )
}

export const ROLE_ICONS = [
  { key: 'dpsCount', icon: 'might', title: 'DPS' },
  { key: 'supportCount', icon: 'regeneration', title: 'Heal' },
  { key: 'quicknessCount', icon: 'quickness', title: 'Boon DPS' },
  { key: 'alacrityCount', icon: 'alacrity', title: 'Boon DPS' },
] as const

/** A role column's header: its icon, titled. */
export function RoleHeader({ icon, title }: { icon: string; title: string }) {
  return (
    <span title={title} className="inline-flex">
      <Icon name={icon} size="sm" aria-label={title} />
    </span>
  )
}
