export interface Profession {
  id: string
  label: string
  core: string
  slug: string
  icon: string
  keywords: string[]
}

const FAMILIES: Array<[string, string[]]> = [
  ['Mesmer', ['Chronomancer', 'Mirage', 'Virtuoso', 'Troubadour']],
  ['Necromancer', ['Reaper', 'Scourge', 'Harbinger', 'Ritualist']],
  ['Elementalist', ['Tempest', 'Weaver', 'Catalyst', 'Evoker']],
  ['Engineer', ['Scrapper', 'Holosmith', 'Mechanist', 'Amalgam']],
  ['Thief', ['Daredevil', 'Deadeye', 'Specter', 'Antiquary']],
  ['Ranger', ['Druid', 'Soulbeast', 'Untamed', 'Galeshot']],
  ['Guardian', ['Dragonhunter', 'Firebrand', 'Willbender', 'Luminary']],
  ['Warrior', ['Berserker', 'Spellbreaker', 'Bladesworn', 'Paragon']],
  ['Revenant', ['Herald', 'Renegade', 'Vindicator', 'Conduit']],
]

/** The 45 professions, each core profession followed by its four specialisations. */
export const PROFESSIONS: Profession[] = FAMILIES.flatMap(([core, specs], index) =>
  [core, ...specs].map((label, generation) => {
    const slug = label.toLowerCase()
    return {
      id: String(index + 1 + 9 * generation),
      label,
      core: core.toLowerCase(),
      slug,
      icon: slug,
      keywords: core === 'Elementalist' ? ['downstate'] : [],
    }
  }),
)

export const PROFESSION_COLORS: Record<string, string> = {
  elementalist: '#e8314c',
  mesmer: '#db57bf',
  necromancer: '#47d162',
  engineer: '#ff7d00',
  ranger: '#9bcc34',
  thief: '#9185ad',
  guardian: '#36aae2',
  warrior: '#ffae00',
  revenant: '#b81515',
}
export const UNKNOWN_PROFESSION_COLOR = '#888888'

const byId = new Map(PROFESSIONS.map((p) => [p.id, p]))

export function professionById(id: string | number | null | undefined): Profession | null {
  return id === null || id === undefined ? null : (byId.get(String(id)) ?? null)
}

/** The icon key (slug) of a profession id, or null. */
export function professionSlug(id: string | number | null | undefined): string | null {
  return professionById(id)?.slug ?? null
}

export function professionLabel(id: string | number | null | undefined): string | null {
  return professionById(id)?.label ?? null
}

/** The id of a profession named by id, label (any case) or slug; 0 when none matches. */
export function professionIdOf(text: string): number {
  const entry =
    byId.get(text) ?? PROFESSIONS.find((p) => p.label.toLowerCase() === text.toLowerCase() || p.slug === text)
  return entry ? Number(entry.id) : 0
}

/** The colour of a profession label: its core profession's colour. */
export function professionColor(label: string): string {
  const entry = PROFESSIONS.find((p) => p.label === label)
  return entry ? PROFESSION_COLORS[entry.core] : UNKNOWN_PROFESSION_COLOR
}
