import type { ReactElement } from 'react'
import { THEMES } from '../theme/theme'
import { keptElements } from '../ui/keptElements'
import { ICON_SIZES, type IconSize } from './Icon'
import { ICONS } from './registry'

const drawn = keptElements()

/** A colour of the theme an icon can be drawn in as an image (see `plainIcon`). */
export type IconTone = 'content' | 'success' | 'error' | 'white'

const TONE_COLOURS: Record<IconTone, string> = {
  content: '--color-base-content',
  success: '--color-success',
  error: '--color-error',
  white: '#fff',
}

// A theme's value of a colour variable, read off a hidden element of that theme.
const themeColours = new Map<string, string>()
function themeColour(theme: string, tone: IconTone): string {
  const variable = TONE_COLOURS[tone]
  if (!variable.startsWith('--')) return variable
  const key = `${theme}:${variable}`
  let colour = themeColours.get(key)
  if (colour === undefined) {
    const probe = document.createElement('div')
    probe.hidden = true
    probe.setAttribute('data-theme', theme)
    document.body.append(probe)
    colour = getComputedStyle(probe).getPropertyValue(variable).trim() || 'currentColor'
    probe.remove()
    themeColours.set(key, colour)
  }
  return colour
}

// One class per drawing, size and tone, its rules in a style sheet of their
// own: the size and, per theme, the image (the first theme's is the page's
// default). The shared part is the `plain-icon` rule of the page's styles.
const toneClasses = new Map<string, string>()
let toneSheet: CSSStyleSheet | null = null

function toneClass(name: string, pixels: number, tone: IconTone, imageIn: (colour: string) => string): string | null {
  const key = `${name}:${pixels}:${tone}`
  let cls = toneClasses.get(key)
  if (cls !== undefined) return cls
  const images = THEMES.map((theme) => imageIn(themeColour(theme.value, tone)))
  if (images.some((url) => !url)) return null
  if (!toneSheet) {
    const style = document.createElement('style')
    style.dataset.iconImages = ''
    document.head.append(style)
    toneSheet = style.sheet
  }
  cls = `plain-icon-${toneClasses.size}`
  const sheet = toneSheet
  if (sheet) {
    sheet.insertRule(`.${cls}{width:${pixels}px;height:${pixels}px;background-image:url("${images[0]}")}`, sheet.cssRules.length)
    THEMES.forEach((theme, i) => {
      if (i > 0) sheet.insertRule(`[data-theme="${theme.value}"] .${cls}{background-image:url("${images[i]}")}`, sheet.cssRules.length)
    })
  }
  toneClasses.set(key, cls)
  return cls
}

/**
 * The icon `name` at `size` as one element, without `Icon`'s wrapper or hook,
 * for what a table draws in every row: an `<img>` for drawings with their own
 * colours (profession marks; the engine draws an image once per size); with
 * a `tone`, a `<span>` showing the drawing as an image in that colour of the
 * shown theme (one element, where an `<svg>` is one per shape, each built
 * anew in every row, and an image the engine draws once); else an `<svg>`,
 * later ones native copies of the first. Named by `label` or the drawing's own
 * label, or hidden from screen readers when `decorative`. A name the registry
 * lacks draws nothing.
 */
export function plainIcon(
  name: string,
  size: IconSize,
  { className, decorative, label, tone }: { className?: string; decorative?: boolean; label?: string; tone?: IconTone } = {},
): ReactElement | null {
  const entry = ICONS.get(name)
  if (!entry) return null
  const pixels = ICON_SIZES[size]
  if (entry.imageUrl) {
    const alt = decorative ? '' : (label ?? entry.ariaLabel)
    return <img src={entry.imageUrl()} width={pixels} height={pixels} alt={alt} className={className ? `shrink-0 ${className}` : 'shrink-0'} />
  }
  const toned = tone && entry.imageIn ? toneClass(name, pixels, tone, entry.imageIn) : null
  if (toned) {
    return (
      <span
        className={`plain-icon ${toned}${className ? ` ${className}` : ''}`}
        role={decorative ? undefined : 'img'}
        aria-label={decorative ? undefined : (label ?? entry.ariaLabel)}
        aria-hidden={decorative ? true : undefined}
      />
    )
  }
  const own = {
    width: pixels,
    height: pixels,
    className: className ? `shrink-0 ${className}` : 'shrink-0',
    role: decorative ? undefined : 'img',
    'aria-label': decorative ? undefined : (label ?? entry.ariaLabel),
    'aria-hidden': decorative ? true : undefined,
  }
  return drawn.element(`${name}:${pixels}`, 'svg', own, () => entry.draw(pixels) as ReactElement)
}
