import { useMemo, useState, type ReactNode } from 'react'
import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  pointerWithin,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragStartEvent,
} from '@dnd-kit/core'
import { Dialog as RadixDialog } from 'radix-ui'
import { Icon } from '../icons'
import {
  GRID_COLUMNS,
  GRID_ROW_HEIGHT,
  TILE_CATALOGUE,
  added,
  canPlace,
  canResize,
  dropCells,
  moved,
  normalise,
  removed,
  resized,
  rowsShown,
  type PlacedTile,
  type Resize,
} from './layout'

// A pointer drops on the cell under it; the keyboard, which has no pointer,
// on the cell nearest to the moved tile.
const dropTarget: CollisionDetection = (args) => (args.pointerCoordinates ? pointerWithin(args) : closestCenter(args))

const area = (x: number, y: number, colSpan: number, rowSpan: number) => ({
  gridColumn: `${x} / span ${colSpan}`,
  gridRow: `${y} / span ${rowSpan}`,
})

function DropCell({ x, y, accepts }: { x: number; y: number; accepts: boolean }) {
  const { setNodeRef, isOver } = useDroppable({ id: `cell:${x},${y}`, data: { x, y } })
  return (
    <div
      ref={setNodeRef}
      data-testid="drop-cell"
      style={area(x, y, 1, 1)}
      className={`z-20 rounded-box border-2 border-dashed ${accepts ? (isOver ? 'border-primary bg-primary/20' : 'border-primary/50') : 'border-base-300 opacity-50'}`}
    />
  )
}

interface TileProps {
  tile: PlacedTile
  dragging: boolean
  canResizeBy: (resize: Resize) => boolean
  onResize: (resize: Resize) => void
  onRemove: () => void
  children: ReactNode
}

function SpanButtons({ label, grow, shrink, onGrow, onShrink, name }: { label: string; name: string; grow: boolean; shrink: boolean; onGrow: () => void; onShrink: () => void }) {
  return (
    <span className="flex items-center gap-0.5 text-xs">
      <span aria-hidden>{label}</span>
      <button type="button" className="btn btn-ghost btn-xs px-1" aria-label={`Shrink ${name}`} disabled={!shrink} onClick={onShrink}>
        -
      </button>
      <button type="button" className="btn btn-ghost btn-xs px-1" aria-label={`Grow ${name}`} disabled={!grow} onClick={onGrow}>
        +
      </button>
    </span>
  )
}

function Tile({ tile, dragging, canResizeBy, onResize, onRemove, children }: TileProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform } = useDraggable({ id: `tile:${tile.id}` })
  const style = {
    ...area(tile.x, tile.y, tile.colSpan, tile.rowSpan),
    ...(transform ? { transform: `translate3d(${transform.x}px, ${transform.y}px, 0)` } : {}),
  }
  return (
    <section
      ref={setNodeRef}
      style={style}
      aria-label={tile.id}
      data-testid={`tile-${tile.id}`}
      className={`flex min-h-0 flex-col overflow-hidden rounded-box border border-base-300 bg-base-100 shadow-sm ${dragging ? 'pointer-events-none z-30 opacity-80 shadow-xl' : 'z-10'}`}
    >
      <header className="flex items-center gap-2 border-b border-base-300 px-2 py-1">
        <button
          ref={setActivatorNodeRef}
          type="button"
          className="btn btn-ghost btn-xs cursor-grab px-1"
          aria-label={`Drag ${tile.id}`}
          {...attributes}
          {...listeners}
        >
          ⠿
        </button>
        <span className="flex-1 truncate text-sm font-semibold">{tile.id}</span>
        <SpanButtons
          label="W:"
          name="width"
          shrink={canResizeBy({ dCol: -1, dRow: 0 })}
          grow={canResizeBy({ dCol: 1, dRow: 0 })}
          onShrink={() => onResize({ dCol: -1, dRow: 0 })}
          onGrow={() => onResize({ dCol: 1, dRow: 0 })}
        />
        <SpanButtons
          label="H:"
          name="height"
          shrink={canResizeBy({ dCol: 0, dRow: -1 })}
          grow={canResizeBy({ dCol: 0, dRow: 1 })}
          onShrink={() => onResize({ dCol: 0, dRow: -1 })}
          onGrow={() => onResize({ dCol: 0, dRow: 1 })}
        />
        <button type="button" className="btn btn-ghost btn-xs btn-square" aria-label={`Remove ${tile.id}`} onClick={onRemove}>
          <Icon name="close" size="sm" decorative />
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-auto">{children}</div>
    </section>
  )
}

function CustomizePanel({ tiles, onAdd }: { tiles: readonly PlacedTile[]; onAdd: (id: string) => void }) {
  return (
    <RadixDialog.Root>
      <RadixDialog.Trigger asChild>
        <button type="button" className="btn btn-sm">
          + Customize
        </button>
      </RadixDialog.Trigger>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <RadixDialog.Content className="fixed top-0 right-0 z-50 flex h-full w-[min(24rem,100vw)] flex-col gap-4 overflow-auto border-l border-base-300 bg-base-100 p-5 text-base-content shadow-xl">
          <div className="flex items-start justify-between gap-2">
            <div>
              <RadixDialog.Title className="text-lg font-semibold">Customize Grid</RadixDialog.Title>
              <RadixDialog.Description className="text-sm opacity-75">Add tiles or rearrange your layout.</RadixDialog.Description>
            </div>
            <RadixDialog.Close className="btn btn-ghost btn-sm btn-square" aria-label="Close">
              <Icon name="close" size="sm" decorative />
            </RadixDialog.Close>
          </div>
          <h3 className="font-semibold">Tiles</h3>
          <div className="grid grid-cols-2 gap-3">
            {TILE_CATALOGUE.map((entry) => {
              const onGrid = tiles.some((t) => t.id === entry.id)
              return (
                <button
                  key={entry.id}
                  type="button"
                  className="flex flex-col gap-1 rounded-box border border-base-300 p-2 text-left text-sm enabled:hover:border-primary disabled:opacity-50"
                  disabled={onGrid}
                  title={onGrid ? 'Already added to grid' : 'Add tile to grid'}
                  onClick={() => onAdd(entry.id)}
                >
                  <span className="block h-16 rounded bg-base-300" aria-hidden />
                  <span>{entry.label}</span>
                </button>
              )
            })}
          </div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  )
}

export interface TileGridProps {
  tiles: readonly PlacedTile[]
  /** Each change made through the grid, once. */
  onChange: (tiles: PlacedTile[]) => void
  content: (id: string) => ReactNode
}

/** The dashboard's grid: 3 columns of 128 px rows, tiles dragged by their handle and resized by their buttons. */
export function TileGrid({ tiles: given, onChange, content }: TileGridProps) {
  const tiles = useMemo(() => normalise(given), [given])
  const [dragged, setDragged] = useState<number | null>(null)
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }), useSensor(KeyboardSensor))
  const rows = rowsShown(tiles)

  const change = (next: PlacedTile[]) => onChange(next)
  const onDragStart = (event: DragStartEvent) => {
    const index = tiles.findIndex((t) => `tile:${t.id}` === event.active.id)
    setDragged(index >= 0 ? index : null)
  }
  const onDragEnd = (event: DragEndEvent) => {
    const index = dragged
    setDragged(null)
    const cell = event.over?.data.current as { x: number; y: number } | undefined
    if (index === null || !cell || !canPlace(tiles, index, cell.x, cell.y)) return
    const t = tiles[index]
    if (t.x === cell.x && t.y === cell.y) return
    change(moved(tiles, index, cell.x, cell.y))
  }

  return (
    <div className="flex flex-col gap-3">
      <div className="flex justify-end">
        <CustomizePanel tiles={tiles} onAdd={(id) => change(added(tiles, id))} />
      </div>
      <DndContext sensors={sensors} collisionDetection={dropTarget} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragged(null)}>
        <div
          data-testid="tile-grid"
          data-rows={rows}
          className="grid gap-3"
          style={{ gridTemplateColumns: `repeat(${GRID_COLUMNS}, minmax(0, 1fr))`, gridTemplateRows: `repeat(${rows}, ${GRID_ROW_HEIGHT}px)` }}
        >
          {tiles.map((tile, index) => (
            <Tile
              key={tile.id}
              tile={tile}
              dragging={dragged === index}
              canResizeBy={(resize) => canResize(tiles, index, resize)}
              onResize={(resize) => change(resized(tiles, index, resize))}
              onRemove={() => change(removed(tiles, index))}
            >
              {content(tile.id)}
            </Tile>
          ))}
          {dragged !== null &&
            dropCells(tiles, dragged).map(({ x, y }) => <DropCell key={`${x},${y}`} x={x} y={y} accepts={canPlace(tiles, dragged, x, y)} />)}
        </div>
      </DndContext>
    </div>
  )
}
