import type { ReactElement } from 'react'
import { keptElements } from '../ui/keptElements'
import { ICON_SIZES, type IconSize } from './Icon'
import { ICONS } from './registry'

const drawn = keptElements()

/**
 * The icon `name` at `size` as one `<svg>` element, without `Icon`'s wrapper
 * or hook, for what a table draws in every row: later icons of a name and
 * size are native copies of the first. Named by `label` or the drawing's own
 * label, or hidden from screen readers when `decorative`. A name the registry lacks
 * draws nothing.
 */
export function svgIcon(
  name: string,
  size: IconSize,
  { className, decorative, label }: { className?: string; decorative?: boolean; label?: string } = {},
): ReactElement | null {
  const entry = ICONS.get(name)
  if (!entry) return null
  const pixels = ICON_SIZES[size]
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
