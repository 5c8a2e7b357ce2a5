import { ENCOUNTERS } from '../game'

/** The encounters an exclusion can name: the allowed ones with an id, by name. */
export const EXCLUSION_ENCOUNTERS = ENCOUNTERS.filter((e) => e.isAllowed && e.logId > 0)
  .slice()
  .sort((a, b) => a.name.localeCompare(b.name))

const names = new Map(EXCLUSION_ENCOUNTERS.map((e) => [e.logId, e.name]))

/** An exclusion chip's text: the encounter's name, or the bare id when it is not in the list. */
export function exclusionLabel(id: number): string {
  return names.get(id) ?? String(id)
}
