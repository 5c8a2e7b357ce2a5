export interface Mode {
  id: string
  label: string
  acronym: string
  value: string
  styleKey: string
  keywords: string[]
}

/** The modes of a log (its difficultyId), in order; keyed by the id as text. */
export const MODES: Mode[] = [
  { id: '0', label: 'Normal Mode', acronym: 'NM', value: 'nm', styleKey: 'text-nm', keywords: ['0', 'nm'] },
  { id: '1', label: 'Challenge Mode', acronym: 'CM', value: 'cm', styleKey: 'text-cm', keywords: ['1', 'cm'] },
  { id: '2', label: 'Legendary Mode', acronym: 'LM', value: 'lm', styleKey: 'text-lm', keywords: ['2', 'lm', 'lcm'] },
  { id: '3', label: 'Emboldened', acronym: 'EM', value: 'em', styleKey: 'text-em', keywords: ['em', 'emboldened'] },
  { id: '4', label: 'Quickplay', acronym: 'QP', value: 'qp', styleKey: 'text-qp', keywords: ['4', 'qp', 'quickplay'] },
]

const byId = new Map(MODES.map((mode) => [mode.id, mode]))

/** The mode of an id (number or text); undefined for an id the table lacks. Callers read a missing id as "0". */
export function modeById(id: string | number | null | undefined): Mode | undefined {
  return byId.get(String(id ?? '0'))
}

export interface Expansion {
  id: number
  name: string
  slug: string
  keywords: string[]
  key: string
  borderClass: string
  gradientClass: string
}

const expansion = (id: number, name: string, slug: string, keywords: string[], key: string, borderClass: string, gradientClass: string): Expansion => ({
  id,
  name,
  slug,
  keywords,
  key,
  borderClass,
  gradientClass,
})

// The style classes are written out whole so the stylesheet builder sees them.
export const EXPANSIONS: Expansion[] = [
  expansion(0, 'Core', 'core', ['core', 'base'], 'core', 'border-core-content', 'from-core to-black'),
  expansion(1, 'Heart of Thorns', 'heart-of-thorns', ['hot'], 'hot', 'border-hot-content', 'from-hot to-black'),
  expansion(2, 'Path of Fire', 'path-of-fire', ['pof'], 'pof', 'border-pof-content', 'from-pof to-black'),
  expansion(3, 'Icebrood Saga', 'icebrood-saga', ['ibs'], 'ibs', 'border-ibs-content', 'from-ibs to-black'),
  expansion(4, 'End of Dragons', 'end-of-dragons', ['eod'], 'eod', 'border-eod-content', 'from-eod to-black'),
  expansion(5, 'Secrets of the Obscure', 'secrets-of-the-obscure', ['soto'], 'soto', 'border-soto-content', 'from-soto to-black'),
  expansion(6, 'Janthir Wilds', 'janthir-wilds', ['jw'], 'jw', 'border-jw-content', 'from-jw to-black'),
  expansion(7, 'Visions of Eternity', 'visions-of-eternity', ['voe'], 'voe', 'border-voe-content', 'from-voe to-black'),
]

export function expansionByName(name: string): Expansion | undefined {
  return EXPANSIONS.find((e) => e.name === name)
}
