/**
 * Reading a guild's emblem (the game's web API value, kept whole as JSON
 * text). The text comes from outside: only positive whole numbers ever
 * reach a style value, anything else leaves its layer (or the emblem) out.
 */

export interface Emblem {
  background: { id: number; colors: number[] } | null
  foreground: { id: number; colors: number[] } | null
  flipHorizontal: boolean
  flipVertical: boolean
}

export interface EmblemLayer {
  key: 'background' | 'foreground-0' | 'foreground-1'
  /** The custom property holding the layer's mask. */
  mask: string
  /** The custom property holding its colour; null leaves the layer transparent. */
  color: string | null
  flipHorizontal: boolean
  flipVertical: boolean
}

const isId = (value: unknown): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value > 0
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

function part(value: unknown): Emblem['background'] {
  if (!isObject(value) || !isId(value.id)) return null
  // A colour that is no id counts as missing; the positions of the others stay.
  const colors = Array.isArray(value.colors) ? value.colors.map((c) => (isId(c) ? c : 0)) : []
  return { id: value.id, colors }
}

/** The emblem of `text`, or null when the text is unreadable, not an object, or has no usable layer id. */
export function readEmblem(text: string | null | undefined): Emblem | null {
  if (typeof text !== 'string' || text === '') return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (!isObject(value)) return null
  const background = part(value.background)
  const foreground = part(value.foreground)
  if (!background && !foreground) return null
  const flags = Array.isArray(value.flags) ? value.flags : []
  return {
    background,
    foreground,
    flipHorizontal: flags.includes('FlipBackgroundHorizontal'),
    flipVertical: flags.includes('FlipBackgroundVertical'),
  }
}

const colorVar = (id: number | undefined) => (id && isId(id) ? `--color-${id}` : null)

/** The stacked layers of an emblem, bottom first. */
export function emblemLayers(emblem: Emblem): EmblemLayer[] {
  const layers: EmblemLayer[] = []
  const { background: bg, foreground: fg } = emblem
  if (bg) {
    layers.push({
      key: 'background',
      mask: `--emblem-background-${bg.id}`,
      color: colorVar(bg.colors[0]),
      flipHorizontal: emblem.flipHorizontal,
      flipVertical: emblem.flipVertical,
    })
  }
  if (fg) {
    for (const layer of [0, 1] as const) {
      layers.push({
        key: `foreground-${layer}`,
        mask: `--emblem-foreground-${fg.id}-layer-${layer}`,
        color: colorVar(fg.colors[layer]),
        flipHorizontal: false,
        flipVertical: false,
      })
    }
  }
  return layers
}

/** What the emblem square shows without an emblem: "[tag]", else two letters of the name, else "GW". */
export function emblemFallbackText(tag: string | null | undefined, name: string | null | undefined): string {
  if (tag) return `[${tag}]`
  if (name) return name.slice(0, 2).toUpperCase()
  return 'GW'
}

/** The class whose elements carry the emblem art's masks and colours. */
export const EMBLEM_ART = 'emblem-art'

/**
 * Reads one of the emblem art's properties (`--color-{id}` and so on), "" when
 * it is not set. The art is scoped to emblem boxes, so it is read from one.
 */
export function emblemArtVariable(name: string): string {
  if (typeof document === 'undefined') return ''
  const probe = document.createElement('span')
  probe.className = EMBLEM_ART
  probe.hidden = true
  document.body.append(probe)
  try {
    return getComputedStyle(probe).getPropertyValue(name).trim()
  } finally {
    probe.remove()
  }
}
