import { ENCOUNTERS, type Encounter } from '../game'

export interface BossWing {
  id: string
  name: string
  order: number
  bosses: Encounter[]
}

export interface BossCategory {
  name: string
  bosses: Encounter[]
  /** Sorted by wing order; a single wing keeps its bosses in table order. */
  wings: BossWing[]
}

export interface BossSection {
  name: string
  bosses: Encounter[]
  categories: BossCategory[]
}

export const NO_WING = '__none__'

function groupBy<T>(items: readonly T[], key: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>()
  for (const item of items) {
    const k = key(item)
    const list = groups.get(k)
    if (list) list.push(item)
    else groups.set(k, [item])
  }
  return groups
}

function wingsOf(bosses: Encounter[]): BossWing[] {
  const wings = [...groupBy(bosses, (boss) => boss.subCategory?.[0] ?? NO_WING)].map(([id, members]) => ({
    id,
    name: members[0].subCategory?.[1] ?? '',
    order: members[0].order?.[1] ?? 999,
    bosses: members,
  }))
  if (wings.length === 1) return wings
  for (const wing of wings) wing.bosses = [...wing.bosses].sort((a, b) => (a.order?.[2] ?? 999) - (b.order?.[2] ?? 999))
  return wings.sort((a, b) => a.order - b.order)
}

/** The allowed encounters by section, then category (both in table order), then wing. */
export function bossSections(encounters: readonly Encounter[] = ENCOUNTERS): BossSection[] {
  const allowed = encounters.filter((e) => e.isAllowed)
  return [...groupBy(allowed, (e) => e.section)].map(([name, bosses]) => ({
    name,
    bosses,
    categories: [...groupBy(bosses, (e) => e.category)].map(([category, members]) => ({
      name: category,
      bosses: members,
      wings: wingsOf(members),
    })),
  }))
}

/** Selected and total counts of a list of bosses under a working set of ids as text. */
export function countSelected(bosses: readonly Encounter[], selected: ReadonlySet<string>): { selected: number; total: number } {
  let n = 0
  for (const boss of bosses) if (selected.has(String(boss.logId))) n += 1
  return { selected: n, total: bosses.length }
}

/** The working set with every boss of `bosses` added (`on`) or removed. */
export function setAll(selected: ReadonlySet<string>, bosses: readonly Encounter[], on: boolean): Set<string> {
  const next = new Set(selected)
  for (const boss of bosses) {
    if (on) next.add(String(boss.logId))
    else next.delete(String(boss.logId))
  }
  return next
}
