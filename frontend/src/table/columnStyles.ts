/**
 * A table's column widths as one style sheet, scoped to the table by a class:
 * every cell of column i carries `dt-c<i>`, and each row lays its cells out
 * in a line. A column takes its width and grows with spare room in
 * proportion to it (as a fixed-layout table shares the room out); it never
 * shrinks, so a table wider than its box scrolls sideways. One rule per
 * column, not a style per cell: WebKit shares the computed style of cells
 * with the same classes, but never of elements with a style of their own.
 */
export function columnRules(scope: string, widths: number[]): string {
  return widths.map((width, i) => `.${scope} .dt-c${i}{flex:${width} 0 ${width}px;min-width:0}`).join('\n')
}

/** A class name from React's generated ids (which hold characters a selector cannot). */
export function scopeClass(id: string): string {
  return `dt-${id.replace(/[^A-Za-z0-9_-]/g, '')}`
}
