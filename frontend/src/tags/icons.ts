import { PROFESSION_FAMILIES } from '../icons/professions'

const GENERAL = [
  'raid', 'fractal', 'convergence', 'dungeon', 'golem', 'open_world', 'encounter', 'general_encounter', 'record', 'key',
  'profile', 'log', 'mastery', 'mascot_inverted', 'catmander', 'commander', 'debug', 'star_full',
]

/** An icon key as the tag form labels it: each word capitalised, underscores as blanks. */
export function tagIconLabel(key: string): string {
  return key
    .split('_')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ')
}

/** The icons a tag can take, in the form's order. */
export const TAG_ICONS: Array<{ key: string; label: string }> = [
  ...GENERAL,
  ...PROFESSION_FAMILIES.flatMap(([core, specs]) => [core, ...specs]),
].map((key) => ({ key, label: tagIconLabel(key) }))
