// The profession and specialisation marks: a shape per generation (core, then
// the four generations of specialisations) in the profession's colour, with
// the name's first two letters. Drawn for brenk.
import type { ReactNode } from 'react'

export const PROFESSION_FAMILIES: Array<[core: string, specs: [string, string, string, string]]> = [
  ['guardian', ['dragonhunter', 'firebrand', 'willbender', 'luminary']],
  ['warrior', ['berserker', 'spellbreaker', 'bladesworn', 'paragon']],
  ['revenant', ['herald', 'renegade', 'vindicator', 'conduit']],
  ['ranger', ['druid', 'soulbeast', 'untamed', 'galeshot']],
  ['thief', ['daredevil', 'deadeye', 'specter', 'antiquary']],
  ['engineer', ['scrapper', 'holosmith', 'mechanist', 'amalgam']],
  ['elementalist', ['tempest', 'weaver', 'catalyst', 'evoker']],
  ['mesmer', ['chronomancer', 'mirage', 'virtuoso', 'troubadour']],
  ['necromancer', ['reaper', 'scourge', 'harbinger', 'ritualist']],
]

const shapes = [
  <circle key="s" cx="12" cy="12" r="10.5" />,
  <path key="s" d="M12 1.5 22.5 12 12 22.5 1.5 12Z" />,
  <path key="s" d="M12 1.5l9.1 5.25v10.5L12 22.5l-9.1-5.25V6.75Z" />,
  <path key="s" d="M3 3h18v11l-9 8.5L3 14Z" />,
  <path key="s" d="M12 1.5l3 6.2 6.8.9-5 4.7 1.3 6.7L12 16.8 5.9 20l1.3-6.7-5-4.7 6.8-.9Z" />,
]

export function professionDrawing(name: string, core: string, generation: number): (size: number) => ReactNode {
  const initials = name.slice(0, 2).replace(/^./, (c) => c.toUpperCase())
  return (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" style={{ color: `var(--color-${core})` }}>
      <g fill="currentColor">{shapes[generation]}</g>
      <text
        x="12"
        y={generation === 4 ? 14.5 : 15.5}
        textAnchor="middle"
        fontSize={generation === 4 ? 6 : 9}
        fontWeight="700"
        fontFamily="system-ui, sans-serif"
        fill="#fff"
      >
        {initials}
      </text>
    </svg>
  )
}
