/** The dashboard grid's shape. */
export const GRID_COLUMNS = 3
export const GRID_ROW_HEIGHT = 128
export const GRID_MIN_ROWS = 2
export const GRID_MAX_ROW_SPAN = 6
/** How far down a stored or new tile looks for a free place. */
export const PLACE_SEARCH_ROWS = 300
/** How far below the rows shown an added tile looks for a free place. */
export const ADD_SEARCH_ROWS = 200

export interface CatalogueEntry {
  id: string
  label: string
  colSpan: number
  rowSpan: number
  minColSpan: number
  maxColSpan: number
  minRowSpan: number
  maxRowSpan: number
}

/** The tile kinds the dashboard offers. */
export const TILE_CATALOGUE: readonly CatalogueEntry[] = [
  { id: 'recent-logs', label: 'recent-logs', colSpan: 3, rowSpan: 2, minColSpan: 1, maxColSpan: 3, minRowSpan: 1, maxRowSpan: 6 },
]

export function catalogueEntry(id: string): CatalogueEntry | undefined {
  return TILE_CATALOGUE.find((entry) => entry.id === id)
}

/** A tile as the grid holds it; a tile without `x`/`y` has no place yet. */
export interface GridTile {
  id: string
  x?: number
  y?: number
  colSpan?: number
  rowSpan?: number
  minColSpan?: number
  maxColSpan?: number
  minRowSpan?: number
  maxRowSpan?: number
}

/** A tile after normalising: every number present. */
export type PlacedTile = Required<GridTile>

/** One element of the stored `homeLayout`. */
export interface TilePlacement {
  id: string
  x: number
  y: number
  colSpan: number
  rowSpan: number
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)

function tileOf(entry: CatalogueEntry, place?: Omit<TilePlacement, 'id'>): GridTile {
  const { label: _label, ...spans } = entry
  return place ? { ...spans, ...place } : spans
}

/**
 * The tiles a stored `homeLayout` stands for: valid elements of a known
 * kind in their stored order; anything but an array gives the default list.
 */
export function readLayout(stored: unknown): GridTile[] {
  if (!Array.isArray(stored)) return [tileOf(TILE_CATALOGUE[0])]
  const tiles: GridTile[] = []
  for (const element of stored) {
    if (!element || typeof element !== 'object') continue
    const { id, x, y, colSpan, rowSpan } = element as Record<string, unknown>
    if (typeof id !== 'string' || !isNumber(x) || !isNumber(y) || !isNumber(colSpan) || !isNumber(rowSpan)) continue
    const entry = catalogueEntry(id)
    if (entry) tiles.push(tileOf(entry, { x, y, colSpan, rowSpan }))
  }
  return tiles
}

/** The `homeLayout` value of a tile list, in grid order. */
export function writeLayout(tiles: readonly GridTile[]): TilePlacement[] {
  return tiles.map((t) => ({ id: t.id, x: t.x ?? 1, y: t.y ?? 1, colSpan: t.colSpan ?? 1, rowSpan: t.rowSpan ?? 1 }))
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high)
const whole = (value: number | undefined, fallback: number) => (isNumber(value) ? Math.round(value) : fallback)

/** The grid's cells, "x,y" keys, taken by `tiles`. */
function occupied(tiles: readonly PlacedTile[]): Set<string> {
  const cells = new Set<string>()
  for (const t of tiles) {
    for (let row = t.y; row < t.y + t.rowSpan; row++) {
      for (let col = t.x; col < t.x + t.colSpan; col++) cells.add(`${col},${row}`)
    }
  }
  return cells
}

function fitsFree(cells: Set<string>, x: number, y: number, colSpan: number, rowSpan: number): boolean {
  for (let row = y; row < y + rowSpan; row++) {
    for (let col = x; col < x + colSpan; col++) if (cells.has(`${col},${row}`)) return false
  }
  return true
}

/** The first free place of a colSpan x rowSpan tile, row by row, then column by column. */
function firstFree(cells: Set<string>, colSpan: number, rowSpan: number, lastRow: number): { x: number; y: number } | null {
  for (let y = 1; y <= lastRow; y++) {
    for (let x = 1; x + colSpan - 1 <= GRID_COLUMNS; x++) {
      if (fitsFree(cells, x, y, colSpan, rowSpan)) return { x, y }
    }
  }
  return null
}

/**
 * Spans held within their limits, and each tile at its stored place when that
 * fits beside the tiles before it, else at the first free place.
 */
export function normalise(tiles: readonly GridTile[]): PlacedTile[] {
  const placed: PlacedTile[] = []
  let cells = new Set<string>()
  for (const tile of tiles) {
    const minColSpan = clamp(whole(tile.minColSpan, 1), 1, GRID_COLUMNS)
    const maxColSpan = clamp(whole(tile.maxColSpan, GRID_COLUMNS), minColSpan, GRID_COLUMNS)
    const colSpan = clamp(whole(tile.colSpan, 1), minColSpan, maxColSpan)
    const minRowSpan = clamp(whole(tile.minRowSpan, 1), 1, GRID_MAX_ROW_SPAN)
    const maxRowSpan = clamp(whole(tile.maxRowSpan, GRID_MAX_ROW_SPAN), minRowSpan, GRID_MAX_ROW_SPAN)
    const rowSpan = clamp(whole(tile.rowSpan, 1), minRowSpan, maxRowSpan)
    let place: { x: number; y: number } | null = null
    if (isNumber(tile.x) && isNumber(tile.y)) {
      const x = clamp(Math.round(tile.x), 1, GRID_COLUMNS - colSpan + 1)
      const y = Math.max(Math.round(tile.y), 1)
      if (fitsFree(cells, x, y, colSpan, rowSpan)) place = { x, y }
    }
    place ??= firstFree(cells, colSpan, rowSpan, PLACE_SEARCH_ROWS) ?? { x: 1, y: PLACE_SEARCH_ROWS }
    const next: PlacedTile = { id: tile.id, ...place, colSpan, rowSpan, minColSpan, maxColSpan, minRowSpan, maxRowSpan }
    placed.push(next)
    cells = occupied(placed)
  }
  return placed
}

/** The rows the grid shows: one below the lowest tile, at least the minimum. */
export function rowsShown(tiles: readonly PlacedTile[]): number {
  let lowest = 0
  for (const t of tiles) lowest = Math.max(lowest, t.y + t.rowSpan - 1)
  return Math.max(lowest + 1, GRID_MIN_ROWS)
}

/** Whether tile `index` with its top-left corner at (x, y) fits the grid shown and covers no other tile. */
export function canPlace(tiles: readonly PlacedTile[], index: number, x: number, y: number, colSpan = tiles[index].colSpan, rowSpan = tiles[index].rowSpan): boolean {
  if (x < 1 || y < 1 || x + colSpan - 1 > GRID_COLUMNS || y + rowSpan - 1 > rowsShown(tiles)) return false
  return fitsFree(occupied(tiles.filter((_, i) => i !== index)), x, y, colSpan, rowSpan)
}

export type Resize = { dCol: -1 | 0 | 1; dRow: -1 | 0 | 1 }

/** Whether tile `index` may take its spans changed by `resize`. */
export function canResize(tiles: readonly PlacedTile[], index: number, { dCol, dRow }: Resize): boolean {
  const t = tiles[index]
  const colSpan = t.colSpan + dCol
  const rowSpan = t.rowSpan + dRow
  if (colSpan < t.minColSpan || colSpan > t.maxColSpan || rowSpan < t.minRowSpan || rowSpan > t.maxRowSpan) return false
  return canPlace(tiles, index, t.x, t.y, colSpan, rowSpan)
}

export function resized(tiles: readonly PlacedTile[], index: number, resize: Resize): PlacedTile[] {
  if (!canResize(tiles, index, resize)) return [...tiles]
  return tiles.map((t, i) => (i === index ? { ...t, colSpan: t.colSpan + resize.dCol, rowSpan: t.rowSpan + resize.dRow } : t))
}

/** The list with tile `index` moved to (x, y), or unchanged when it does not fit there. */
export function moved(tiles: readonly PlacedTile[], index: number, x: number, y: number): PlacedTile[] {
  if (!canPlace(tiles, index, x, y)) return [...tiles]
  return tiles.map((t, i) => (i === index ? { ...t, x, y } : t))
}

export function removed(tiles: readonly PlacedTile[], index: number): PlacedTile[] {
  return tiles.filter((_, i) => i !== index)
}

/** The list with a catalogue tile added at its first free place with its default spans. */
export function added(tiles: readonly PlacedTile[], id: string): PlacedTile[] {
  const entry = catalogueEntry(id)
  if (!entry || tiles.some((t) => t.id === id)) return [...tiles]
  const spans = normalise([tileOf(entry)])[0]
  const place = firstFree(occupied(tiles), spans.colSpan, spans.rowSpan, rowsShown(tiles) + ADD_SEARCH_ROWS)
  if (!place) return [...tiles]
  return [...tiles, { ...spans, ...place }]
}

/** The cells a drop may land on while tile `index` is dragged: those no other tile covers. */
export function dropCells(tiles: readonly PlacedTile[], index: number): Array<{ x: number; y: number }> {
  const others = occupied(tiles.filter((_, i) => i !== index))
  const cells: Array<{ x: number; y: number }> = []
  const rows = rowsShown(tiles)
  for (let y = 1; y <= rows; y++) {
    for (let x = 1; x <= GRID_COLUMNS; x++) if (!others.has(`${x},${y}`)) cells.push({ x, y })
  }
  return cells
}
