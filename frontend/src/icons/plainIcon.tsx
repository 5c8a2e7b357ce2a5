import type { ReactElement } from 'react'
import { keptElements } from '../ui/keptElements'
import { ICON_SIZES, type IconSize } from './Icon'
import { ICONS } from './registry'

const drawn = keptElements()

/**
 * The icon `name` at `size` as one element, without `Icon`'s wrapper or hook,
 * for what a table draws in every row: an `<img>` for drawings with their own
 * colours (profession marks; the engine draws an image once per size), else
 * an `<svg>`, later ones native copies of the first. Named by `label` or the
 * drawing's own label, or hidden from screen readers when `decorative`. A
 * name the registry lacks draws nothing.
 */
export function plainIcon(
  name: string,
  size: IconSize,
  { className, decorative, label }: { className?: string; decorative?: boolean; label?: string } = {},
): ReactElement | null {
  const entry = ICONS.get(name)
  if (!entry) return null
  const pixels = ICON_SIZES[size]
  if (entry.imageUrl) {
    const alt = decorative ? '' : (label ?? entry.ariaLabel)
    return <img src={entry.imageUrl()} width={pixels} height={pixels} alt={alt} className={className ? `shrink-0 ${className}` : 'shrink-0'} />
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
