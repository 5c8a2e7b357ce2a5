import { describe, expect, it } from 'vitest'
import { added, canResize, dropCells, moved, normalise, readLayout, rowsShown, writeLayout, type GridTile, type PlacedTile } from './layout'

const recent = (place: Partial<GridTile> = {}): GridTile => ({ id: 'recent-logs', colSpan: 3, rowSpan: 2, minColSpan: 1, maxColSpan: 3, minRowSpan: 1, maxRowSpan: 6, ...place })
const at = (id: string, x: number, y: number, colSpan: number, rowSpan: number): PlacedTile => ({
  id, x, y, colSpan, rowSpan, minColSpan: 1, maxColSpan: 3, minRowSpan: 1, maxRowSpan: 6,
})
const places = (tiles: PlacedTile[]) => tiles.map(({ id, x, y, colSpan, rowSpan }) => ({ id, x, y, colSpan, rowSpan }))

describe('reading the stored layout', () => {
  it.each([
    ['missing', null, [{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }]],
    ['not an array', { id: 'recent-logs' }, [{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }]],
    ['the set-up default', [], []],
    ['a tile at x 3 that cannot fit there', [{ id: 'recent-logs', x: 3, y: 1, colSpan: 3, rowSpan: 2 }], [{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }]],
    ['an unknown id', [{ id: 'weather', x: 1, y: 1, colSpan: 1, rowSpan: 1 }], []],
    ['an element lacking a field', [{ id: 'recent-logs', x: 1, y: 1, colSpan: 3 }], []],
    ['a field of another type', [{ id: 'recent-logs', x: '1', y: 1, colSpan: 3, rowSpan: 2 }], []],
    ['spans beyond the limits', [{ id: 'recent-logs', x: 1, y: 4, colSpan: 9, rowSpan: 0 }], [{ id: 'recent-logs', x: 1, y: 4, colSpan: 3, rowSpan: 1 }]],
    ['a negative row', [{ id: 'recent-logs', x: 2, y: -3, colSpan: 1, rowSpan: 1 }], [{ id: 'recent-logs', x: 2, y: 1, colSpan: 1, rowSpan: 1 }]],
  ])('%s', (_, stored, expected) => {
    expect(writeLayout(normalise(readLayout(stored)))).toEqual(expected)
  })
})

describe('normalising', () => {
  it('keeps a stored place free of earlier tiles and moves an overlapping one to the first free place', () => {
    const tiles = normalise([
      { id: 'a', x: 2, y: 1, colSpan: 2, rowSpan: 1 },
      { id: 'b', x: 2, y: 1, colSpan: 1, rowSpan: 1 },
      { id: 'c', colSpan: 3, rowSpan: 1 },
    ])
    expect(places(tiles)).toEqual([
      { id: 'a', x: 2, y: 1, colSpan: 2, rowSpan: 1 },
      { id: 'b', x: 1, y: 1, colSpan: 1, rowSpan: 1 },
      { id: 'c', x: 1, y: 2, colSpan: 3, rowSpan: 1 },
    ])
  })

  it('gives a tile without spans the grid default of 1 x 1 and limits to the grid', () => {
    expect(normalise([{ id: 'x', maxColSpan: 10, maxRowSpan: 10 }])[0]).toMatchObject({ colSpan: 1, rowSpan: 1, maxColSpan: 3, maxRowSpan: 6 })
  })

  it('puts a tile with no room within 300 rows at column 1, row 300', () => {
    const full = Array.from({ length: 50 }, (_, i) => ({ id: `t${i}`, x: 1, y: 1 + i * 6, colSpan: 3, rowSpan: 6 }))
    const tiles = normalise([...full, { id: 'late', colSpan: 1, rowSpan: 1 }])
    expect(tiles.at(-1)).toMatchObject({ x: 1, y: 300 })
  })

  it('shows one row below the lowest tile, at least two', () => {
    expect(rowsShown([])).toBe(2)
    expect(rowsShown([at('a', 1, 1, 1, 1)])).toBe(2)
    expect(rowsShown([at('a', 1, 3, 1, 2)])).toBe(5)
  })
})

describe('resizing', () => {
  const alone = [at('a', 1, 1, 1, 2)]
  const wide = [at('a', 1, 1, 3, 2)]
  const beside = [at('a', 1, 1, 1, 1), at('b', 2, 1, 1, 1)]
  it.each([
    ['shrinking a tile of width 1', alone, 0, { dCol: -1, dRow: 0 }, false],
    ['widening a 3-column tile', wide, 0, { dCol: 1, dRow: 0 }, false],
    ['widening into free columns', alone, 0, { dCol: 1, dRow: 0 }, true],
    ['widening onto a neighbour', beside, 0, { dCol: 1, dRow: 0 }, false],
    ['growing one row below the lowest row', wide, 0, { dCol: 0, dRow: 1 }, true],
    ['growing down onto a tile below', [at('a', 1, 1, 1, 1), at('b', 1, 2, 1, 1)], 0, { dCol: 0, dRow: 1 }, false],
    ['growing past the largest row span', [at('a', 1, 1, 1, 6)], 0, { dCol: 0, dRow: 1 }, false],
    ['shrinking a tile of height 1', beside, 1, { dCol: 0, dRow: -1 }, false],
  ] as const)('%s', (_, tiles, index, resize, allowed) => {
    expect(canResize(tiles, index, resize)).toBe(allowed)
  })
})

describe('dragging', () => {
  const two = [at('a', 1, 1, 2, 1), at('b', 3, 1, 1, 1)]
  it('offers every cell no other tile covers', () => {
    expect(dropCells(two, 1)).toEqual([
      { x: 3, y: 1 },
      { x: 1, y: 2 },
      { x: 2, y: 2 },
      { x: 3, y: 2 },
    ])
  })

  it.each([
    ['onto another tile', 1, 2, 1, two],
    ['so that it overlaps another tile', 0, 2, 1, two],
    ['beyond the columns', 0, 3, 2, two],
    ['beyond the rows shown', 0, 1, 3, two],
  ])('a drop %s leaves the layout unchanged', (_, index, x, y, tiles) => {
    expect(moved(tiles, index, x, y)).toEqual(tiles)
  })

  it('moves a tile to a free cell', () => {
    expect(places(moved(two, 1, 2, 2))[1]).toEqual({ id: 'b', x: 2, y: 2, colSpan: 1, rowSpan: 1 })
  })
})

describe('adding from the catalogue', () => {
  it('places "recent-logs" at its default spans at the first free place', () => {
    expect(writeLayout(added([], 'recent-logs'))).toEqual([{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }])
    expect(writeLayout(added([at('a', 1, 1, 1, 1)], 'recent-logs')).at(-1)).toEqual({ id: 'recent-logs', x: 1, y: 2, colSpan: 3, rowSpan: 2 })
  })

  it('adds a kind already on the grid, or an unknown one, not again', () => {
    const one = normalise([recent({ x: 1, y: 1 })])
    expect(added(one, 'recent-logs')).toEqual(one)
    expect(added(one, 'weather')).toEqual(one)
  })
})
