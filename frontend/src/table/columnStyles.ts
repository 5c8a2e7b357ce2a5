/**
 * A table's column widths as one rule, scoped to the table by a class: its
 * header row and its rows are grids of these columns. A column takes its
 * width and grows with spare room in proportion to it (as a fixed-layout
 * table shares the room out); it never shrinks, so a table wider than its box
 * scrolls sideways. Cells carry no class or style of their own per column:
 * WebKit shares one computed style among elements alike, never among cells
 * told apart by a class or a style each.
 */
export function columnRules(scope: string, widths: number[], rowHeight: number): string {
  const tracks = widths.map((width) => `minmax(${width}px,${width}fr)`).join(' ')
  return `.${scope} :is(.dt-head,.dt-row){grid-template-columns:${tracks}}\n.${scope} .dt-row{min-height:${rowHeight}px}`
}

/** A class name from React's generated ids (which hold characters a selector cannot). */
export function scopeClass(id: string): string {
  return `dt-${id.replace(/[^A-Za-z0-9_-]/g, '')}`
}
