import type { HTMLAttributes } from 'react'
import { keptDrawings } from '../ui/keptDrawings'
import { ICONS } from './registry'

export const ICON_SIZES = {
  xs: 12,
  sm: 16,
  md: 20,
  lg: 24,
  xl: 32,
  '1.5xl': 40,
  '2xl': 48,
  '3xl': 64,
  '4xl': 96,
  '5xl': 128,
  '6xl': 192,
  '7xl': 256,
  '8xl': 384,
  '9xl': 512,
  '10xl': 768,
} as const
export type IconSize = keyof typeof ICON_SIZES

export interface IconProps extends Omit<HTMLAttributes<HTMLSpanElement>, 'children'> {
  name: string
  size?: IconSize
  /** Beside a text that names it already: hidden from screen readers. */
  decorative?: boolean
}

// The first drawing of each icon and size, kept as a node: later icons copy
// it (one native clone) instead of having React build the SVG element by
// element. A table row draws several icons, and building them was most of
// the script of a scrolled frame in WebKit.
const drawn = keptDrawings()

/**
 * Draws the icon `name` at `size` in a wrapper of exactly that size. A name
 * the registry lacks draws nothing and takes no space. The wrapper's class
 * colours the drawings that use the current text colour; profession marks and
 * the coloured mascots keep their own colours.
 */
export function Icon({ name, size = 'md', className, style, decorative, ...rest }: IconProps) {
  const entry = ICONS.get(name)
  const pixels = ICON_SIZES[size] ?? ICON_SIZES.md
  const key = `${name}:${pixels}`
  const draws = drawn.useDraws(key)
  if (!entry) return null
  return (
    <span
      // A new icon or size is a new wrapper, never a copy left beside a drawing.
      key={key}
      ref={drawn.ref(key)}
      {...(decorative ? { 'aria-hidden': true } : { role: 'img', 'aria-label': entry.ariaLabel })}
      className={`inline-flex shrink-0 items-center justify-center ${className ?? ''}`}
      style={{ width: pixels, height: pixels, ...style }}
      {...rest}
    >
      {draws ? entry.draw(pixels) : null}
    </span>
  )
}
