import { DENSITY_PADDING_X_REM, type Density } from './layout'

// The table's text size (daisyUI's `table`), in rem.
const CELL_FONT_REM = 0.875
// No printable ASCII character of a sans-serif text face is wider than this,
// in ems ('W' and '@' come closest, near 1); the rest is room to spare.
const ASCII_ADVANCE_EM = 1.2

/**
 * The most printable ASCII characters a cell of a column `widthPx` wide shows
 * in one line without any chance of overflowing it. The column is never
 * narrower than its width: a fixed-layout table grows past its box instead.
 */
export function textCapacity(widthPx: number, density: Density, remPx: number): number {
  const inner = widthPx - 2 * DENSITY_PADDING_X_REM[density] * remPx
  return Math.max(0, Math.floor(inner / (ASCII_ADVANCE_EM * CELL_FONT_REM * remPx)))
}

/**
 * Whether a cell's text may be wider than its column, so that the cell must
 * clip it. Anything beyond printable ASCII (wide scripts, emoji, tabs) may.
 */
export function mayOverflow(text: string, capacity: number): boolean {
  return text.length > capacity || /[^\x20-\x7e]/.test(text)
}

/** The root's font size in pixels, which the table's rem sizes follow. */
export function rootFontPx(): number {
  return parseFloat(getComputedStyle(document.documentElement).fontSize) || 16
}
