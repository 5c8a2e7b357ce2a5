export interface Instability {
  id: number
  name: string
  link: string
}

/** The game's public wiki. */
export const WIKI_URL = 'https://wiki.guildwars2.com'

const NAMES: Array<[number, string]> = [
  [22228, 'Afflicted'],
  [22277, 'No Pain, No Gain'],
  [22293, 'Last Laugh'],
  [32942, 'Social Awkwardness'],
  [36204, 'Toxic Trail'],
  [36224, 'Mists Convergence'],
  [36341, 'Adrenaline Rush'],
  [36386, 'Flux Bomb'],
  [46865, 'Vengeance'],
  [47288, 'Toxic Sickness'],
  [47323, 'Hamstrung'],
  [48296, 'Fractal Vindicators'],
  [53673, 'Boon Overload'],
  [53932, 'Stick Together'],
  [54084, 'Outflanked'],
  [54237, 'Sugar Rush'],
  [54477, 'Frailty'],
]

export const INSTABILITIES: Instability[] = NAMES.map(([id, name]) => ({
  id,
  name,
  link: `${WIKI_URL}/wiki/Mistlock_Instability:_${name.replace(/ /g, '_')}`,
}))

const byId = new Map(INSTABILITIES.map((i) => [i.id, i]))

export function instabilityById(id: number): Instability | undefined {
  return byId.get(id)
}

/**
 * The small square picture of an instability: its initials on a colour
 * of its own, drawn here as an inline image.
 */
export function instabilityIcon(id: number): string | undefined {
  const entry = byId.get(id)
  if (!entry) return undefined
  const initials = entry.name
    .split(/[\s,]+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0].toUpperCase())
    .join('')
  const hue = (id * 47) % 360
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" rx="6" fill="hsl(${hue},55%,35%)"/>` +
    `<text x="16" y="21" text-anchor="middle" font-family="sans-serif" font-size="13" font-weight="700" fill="#fff">${initials}</text></svg>`
  return `data:image/svg+xml,${encodeURIComponent(svg)}`
}
