import { Fragment, isValidElement, type ReactElement, type ReactNode } from 'react'
import { escapeHtml } from '../table/markup'
import { THEMES } from '../theme/theme'
import { keptElements } from '../ui/keptElements'
import { ICON_SIZES, type IconSize } from './Icon'
import { ICONS } from './registry'
import { svgAttributes, svgImageBlobUrl } from './svgImage'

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

/** How a plain icon is classed and named, and the colour of a toned one. */
export interface PlainIconOptions {
  className?: string
  decorative?: boolean
  label?: string
  tone?: IconTone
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
  { className, decorative, label, tone }: PlainIconOptions = {},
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

// A drawing of host elements (an inline <svg>) as markup, in the attribute
// spelling of SVG; a component in it (a lucide drawing) gives nothing.
function drawingMarkup(node: ReactNode, own?: Record<string, string | number | undefined>): string {
  if (node === null || node === undefined || typeof node === 'boolean') return ''
  if (typeof node === 'string' || typeof node === 'number') return escapeHtml(node)
  if (Array.isArray(node)) return node.map((child) => drawingMarkup(child)).join('')
  if (!isValidElement(node)) return ''
  const { children, ...props } = node.props as Record<string, unknown>
  if (node.type === Fragment) return drawingMarkup(children as ReactNode)
  if (typeof node.type !== 'string') return ''
  const attributes: Record<string, string | number> = {}
  for (const [name, value] of Object.entries({ ...props, ...own })) {
    if (typeof value !== 'string' && typeof value !== 'number' && value !== true) continue
    const spelt = name === 'className' ? 'class' : name === 'viewBox' ? name : name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)
    attributes[spelt] = value === true ? 'true' : value
  }
  return `<${node.type} ${svgAttributes(attributes)}>${drawingMarkup(children as ReactNode)}</${node.type}>`
}

const drawingMarkups = new Map<string, string>()

// The profession marks' images under short addresses, made once per mark.
const shortUrls = new Map<string, string>()
function shortImageUrl(name: string, imageUrl: () => string): string {
  let url = shortUrls.get(name)
  if (url === undefined) {
    url = svgImageBlobUrl(imageUrl())
    shortUrls.set(name, url)
  }
  return url
}

/**
 * `plainIcon` as markup, for cells given as markup, with the same classes and
 * names. A drawing in its own colours (a profession mark) is an `<img>` of a
 * blob address: with its data: address, the image of each row was about a
 * third of a scrolled frame's script in WebKit. (A class per mark with the
 * image in a style rule cost as little when scrolling, but a fresh page
 * showing its first rows paid 150-450 ms for the new rules and images.)
 * Other drawings are written out from their elements, once per size.
 */
export function plainIconHtml(
  name: string,
  size: IconSize,
  { className, decorative, label, tone }: PlainIconOptions = {},
): string {
  const entry = ICONS.get(name)
  if (!entry) return ''
  const pixels = ICON_SIZES[size]
  const named = decorative ? ' aria-hidden="true"' : ` role="img" aria-label="${escapeHtml(label ?? entry.ariaLabel)}"`
  const imageUrl = entry.imageUrl
  if (imageUrl) {
    const alt = escapeHtml(decorative ? '' : (label ?? entry.ariaLabel))
    return `<img src="${shortImageUrl(name, imageUrl)}" width="${pixels}" height="${pixels}" alt="${alt}" class="shrink-0${className ? ` ${className}` : ''}">`
  }
  const toned = tone && entry.imageIn ? toneClass(name, pixels, tone, entry.imageIn) : null
  if (toned) return `<span class="plain-icon ${toned}${className ? ` ${className}` : ''}"${named}></span>`
  const key = `${name}:${pixels}`
  let drawing = drawingMarkups.get(key)
  if (drawing === undefined) {
    // Without its size, class and names: they are each use's own.
    const own = { width: undefined, height: undefined, 'aria-hidden': undefined, role: undefined, 'aria-label': undefined, className: undefined }
    drawing = drawingMarkup(entry.draw(pixels), own)
    drawingMarkups.set(key, drawing)
  }
  const tag = /^<\w+/.exec(drawing)?.[0]
  if (!tag) return ''
  return `${tag} width="${pixels}" height="${pixels}" class="shrink-0${className ? ` ${className}` : ''}"${named}${drawing.slice(tag.length)}`
}
