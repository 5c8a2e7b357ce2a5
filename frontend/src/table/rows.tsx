import { memo, useEffect, type ReactNode, type RefObject } from 'react'
import { useVirtualizer } from '@tanstack/react-virtual'
import { mayOverflow } from './clip'

export const ROW_HEIGHT = 48
export const OVERSCAN = 12
export const SELECT_COLUMN_ID = 'select'

/** A shown column as the rows draw it. */
export interface BodyColumn<T> {
  id: string
  value?: (record: T) => unknown
  cell?: (record: T, index: number) => ReactNode
  /** The cell as markup (escaped by the column), in place of `cell`. */
  html?: (record: T, index: number) => string
  /** The longest plain text that cannot overflow the column. */
  capacity: number
  /** Drawings of this column have a fixed size that fits it. */
  fixed: boolean
}

const CLIPPED = 'overflow-clip whitespace-nowrap text-ellipsis'
const UNCLIPPED = 'whitespace-nowrap'

const clipOf = (text: string, capacity: number) => (mayOverflow(text, capacity) ? CLIPPED : UNCLIPPED)

/**
 * A cell's content, and its classes: it clips only what may overflow. A
 * drawn cell that gives plain text (or nothing) is judged as text.
 */
function cellOf<T>(column: BodyColumn<T>, record: T, index: number): [ReactNode, string] {
  const content = column.cell ? column.cell(record, index) : String(column.value?.(record) ?? '')
  if (content === null || content === undefined || typeof content === 'boolean') return [content, UNCLIPPED]
  if (typeof content === 'string' || typeof content === 'number') return [content, clipOf(String(content), column.capacity)]
  return [content, column.fixed ? UNCLIPPED : CLIPPED]
}

/** The classes of a cell given as markup: markup with no element in it is judged as text. */
function markupClasses<T>(column: BodyColumn<T>, html: string): string {
  if (!html.includes('<')) return clipOf(html, column.capacity)
  return column.fixed ? UNCLIPPED : CLIPPED
}

interface RowViewProps<T> {
  id: string
  index: number
  padding: string
  className: string
  record: T
  columns: BodyColumn<T>[]
  selected: boolean
  onRowClick?: (record: T, index: number) => void
  onCheckbox: (id: string, shift: boolean) => void
}

// A row renders again only when one of its inputs changed, so scrolling
// through tens of thousands of rows re-renders only the rows that appear.
// Rows are grids of the table's columns: in a table element, any change of
// the drawn rows or of the spacers' heights made WebKit lay out the whole
// table again, every drawn row with it, in every scrolled frame. A row is laid out and painted on its own
// (`dt-row` contains both), so a row coming into view leaves the others be.
// A column may give its cells as markup: the cell is then one element whose
// nodes the engine's parser builds, where React built a fiber and a node for
// each element in it.
// Cells clip without becoming scrollable boxes (overflow: clip, not hidden),
// and only those whose content may overflow: a clipping cell was the largest
// share left of a scrolled frame in WebKit, and most cells (numbers, short
// names, icons) cannot overflow their column.
// Its selection box is a plain element with the checkbox role (Space and
// Shift+Space as on a checkbox): a native checkbox per row, with React's
// tracking of controlled inputs, doubled the script of a scrolled frame in
// WebKit.
const RowView = memo(
  function RowView<T>({ id, index, padding, className, record, columns, selected, onRowClick, onCheckbox }: RowViewProps<T>) {
    return (
      <div
        role="row"
        aria-rowindex={index + 2}
        data-index={index}
        className={`dt-row ${className} ${selected ? 'bg-primary/20' : ''} ${onRowClick ? 'cursor-pointer hover:bg-base-300' : ''}`}
        onClick={onRowClick ? () => onRowClick(record, index) : undefined}
      >
        {columns.map((column) => {
          if (column.html) {
            const html = column.html(record, index)
            return (
              <div role="cell" key={column.id} className={`${padding} ${markupClasses(column, html)}`} dangerouslySetInnerHTML={{ __html: html }} />
            )
          }
          if (column.id !== SELECT_COLUMN_ID) {
            const [content, classes] = cellOf(column, record, index)
            return (
              <div role="cell" key={column.id} className={`${padding} ${classes}`}>
                {content}
              </div>
            )
          }
          return (
            <div role="cell" key={column.id} className={padding}>
              <span
                role="checkbox"
                tabIndex={0}
                className="row-check"
                aria-label="Select row"
                aria-checked={selected}
                onClick={(event) => {
                  event.stopPropagation()
                  onCheckbox(id, event.shiftKey)
                }}
                onKeyDown={(event) => {
                  if (event.key !== ' ') return
                  event.preventDefault()
                  event.stopPropagation()
                  onCheckbox(id, event.shiftKey)
                }}
              />
            </div>
          )
        })}
      </div>
    )
  },
  (a, b) =>
    a.index === b.index &&
    a.padding === b.padding &&
    a.className === b.className &&
    a.id === b.id &&
    a.record === b.record &&
    a.columns === b.columns &&
    a.selected === b.selected &&
    a.onRowClick === b.onRowClick &&
    a.onCheckbox === b.onCheckbox,
) as <T>(props: RowViewProps<T>) => ReactNode

interface ScrollAreaProps<T> {
  scroller: RefObject<HTMLDivElement | null>
  onScroll: () => void
  /** The header row group, kept as one element by the table. */
  head: ReactNode
  /** The table's own style rules, and the class they are scoped to. */
  rules: string
  scope: string
  minWidth: number
  records: T[]
  rowIds: string[]
  columns: BodyColumn<T>[]
  padding: string
  rowSelection: Record<string, boolean>
  rowHeight: number
  overscan: number
  scrollResetKey?: string
  onRowClick?: (record: T, index: number) => void
  onCheckbox: (id: string, shift: boolean) => void
}

/**
 * The scroll area with the header and the rows in view. The virtualiser's
 * state lives here: a scrolled frame renders this part only, not the table
 * around it (its header bar, sort state, stored layout and selection).
 */
export function ScrollArea<T>(props: ScrollAreaProps<T>) {
  const { scroller, records, rowIds, rowSelection, scrollResetKey } = props
  const virtualizer = useVirtualizer({
    count: records.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => props.rowHeight,
    overscan: props.overscan,
  })

  useEffect(() => {
    const el = scroller.current
    if (el && el.scrollTop !== 0) el.scrollTop = 0
    // A scroll area drawn anew starts at the top while the virtualiser may
    // still hold the old one's offset. Only then is it told: a scroll command
    // to where the area already is never sees its scroll event, and while it
    // waits the virtualiser draws every scrolled frame late.
    if ((virtualizer.scrollOffset ?? 0) !== 0) virtualizer.scrollToOffset(0)
  }, [scrollResetKey, virtualizer, scroller])

  const items = virtualizer.getVirtualItems()
  const padTop = items.length > 0 ? items[0].start : 0
  // Before the scroll area is measured no row is drawn; the spacer still
  // gives the list its full height, so the first check does not find the
  // bottom near and ask for a page nobody scrolled to.
  const padBottom = virtualizer.getTotalSize() - (items.length > 0 ? items[items.length - 1].end : 0)

  return (
    <div ref={scroller} className="h-full overflow-auto" onScroll={props.onScroll} data-testid="data-table-scroll">
      <style>{props.rules}</style>
      <div role="table" aria-rowcount={records.length + 1} className={`dt ${props.scope}`} style={{ minWidth: props.minWidth }}>
        {props.head}
        <div role="rowgroup">
          {records.length === 0 ? (
            <div role="row" aria-rowindex={2} className="dt-row">
              <div role="cell" className="col-span-full px-4 py-3 text-center opacity-70">
                No rows found
              </div>
            </div>
          ) : (
            <>
              {padTop > 0 && <div aria-hidden="true" style={{ height: padTop }} />}
              {items.map((item) => {
                const id = rowIds[item.index]
                return (
                  <RowView
                    key={id}
                    id={id}
                    index={item.index}
                    padding={props.padding}
                    // Rows are told apart by their stripes: a border under every cell was one more stroke per cell in each scrolled frame.
                    className={item.index % 2 === 1 ? 'bg-base-content/5' : ''}
                    record={records[item.index]}
                    columns={props.columns}
                    selected={!!rowSelection[id]}
                    onRowClick={props.onRowClick}
                    onCheckbox={props.onCheckbox}
                  />
                )
              })}
              {padBottom > 0 && <div aria-hidden="true" style={{ height: padBottom }} />}
            </>
          )}
        </div>
      </div>
    </div>
  )
}
