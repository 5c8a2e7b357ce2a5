import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react'
import { flexRender, getCoreRowModel, useReactTable, type ColumnDef, type SortingState } from '@tanstack/react-table'
import { Icon } from '../icons'
import { useLocale } from '../locale/LocaleProvider'
import { Loader } from '../ui/Loader'
import { rootFontPx, textCapacity } from './clip'
import { columnRules, scopeClass } from './columnStyles'
import { DENSITY_PADDING, useTableLayout } from './layout'
import { selectionAfterClick, shouldLoadMore } from './selection'
import { TableSettingsDialog } from './TableSettingsDialog'

import { OVERSCAN, ROW_HEIGHT, ScrollArea, SELECT_COLUMN_ID, type BodyColumn } from './rows'

export { ROW_HEIGHT, OVERSCAN, SELECT_COLUMN_ID }

export interface DataTableColumn<T> {
  /** The sort key sent to the page; defaults to the accessor's field name. */
  id?: string
  /** A field of the record, or a function of it. */
  accessor?: keyof T | ((record: T) => unknown)
  header: ReactNode
  width?: number
  sortable?: boolean
  hideable?: boolean
  cell?: (record: T, index: number) => ReactNode
  /**
   * The cell as markup, in place of `cell`: the engine's parser builds it,
   * not React. Every text in it must be escaped (`escapeHtml`) and every
   * colour checked (`cssColour`); it has no handlers of its own, so an
   * element around the table handles its events by their attributes.
   */
  html?: (record: T, index: number) => string
  /**
   * `cell` or `html` draws something of a fixed size that fits the
   * column's width (an icon, a badge): its cells need no clip. Other
   * drawings clip; a `cell` that gives plain text (or `html` with no
   * element) clips only when that text may overflow.
   */
  fixedSize?: boolean
}

export interface BulkAction<T> {
  label: string
  icon?: string
  variant?: 'primary' | 'secondary' | 'accent' | 'info' | 'success' | 'warning' | 'error'
  action: (selected: T[]) => unknown | Promise<unknown>
}

export interface SortEntry {
  id: string
  desc: boolean
}

export interface DataTableProps<T> {
  rows: T[]
  allRows?: T[]
  totalCount?: number
  columns: DataTableColumn<T>[]
  bulkActions?: BulkAction<T>[]
  getRowId?: (record: T, index: number) => string
  defaultSorting?: SortEntry[]
  sorting?: SortEntry[]
  onSortingChange?: (sorting: SortEntry[]) => void
  manualSorting?: boolean
  enableRowSelection?: boolean
  enableSettings?: boolean
  settingsKey?: string
  headerLeft?: ReactNode
  headerControlsLeft?: ReactNode
  onRefresh?: () => void
  refreshing?: boolean
  loading?: boolean
  onLoadMore?: () => void
  hasMore?: boolean
  loadingMore?: boolean
  onRowClick?: (record: T, index: number) => void
  /** Height of one row in pixels, and the rows drawn beyond the visible ones. */
  rowHeight?: number
  overscan?: number
  hideHeader?: boolean
  /** Height of the scroll area (CSS length). */
  height?: string
  /** A new value shows the rows from the top again (a new list, not more of the same). */
  scrollResetKey?: string
}

/** The selection column a page puts first: "Select all rows" in the header, "Select row" per row. */
export function selectColumn<T>(): DataTableColumn<T> {
  return { id: SELECT_COLUMN_ID, header: '', width: 40, sortable: false, hideable: false }
}

const variantClass: Record<NonNullable<BulkAction<unknown>['variant']>, string> = {
  primary: 'btn-primary',
  secondary: 'btn-secondary',
  accent: 'btn-accent',
  info: 'btn-info',
  success: 'btn-success',
  warning: 'btn-warning',
  error: 'btn-error',
}

function columnId<T>(column: DataTableColumn<T>, index: number): string {
  if (column.id) return column.id
  if (typeof column.accessor === 'string') return column.accessor
  return `column-${index}`
}


function compareValues(a: unknown, b: unknown): number {
  if (a === b) return 0
  if (a === null || a === undefined) return 1
  if (b === null || b === undefined) return -1
  if (typeof a === 'number' && typeof b === 'number') return a - b
  return String(a).localeCompare(String(b), undefined, { numeric: true })
}

/** The records in the order of a sort list, by each column's value; stable. */
export function sortRecords<T>(records: T[], sorting: SortEntry[], valueOf: (id: string) => ((record: T) => unknown) | undefined): T[] {
  const keys = sorting.map((entry) => ({ value: valueOf(entry.id), desc: entry.desc })).filter((k) => k.value)
  if (keys.length === 0) return records
  const indexed = records.map((record, index) => ({ record, index }))
  indexed.sort((x, y) => {
    for (const key of keys) {
      const a = key.value!(x.record)
      const b = key.value!(y.record)
      // Missing values stay last in both directions.
      if ((a === null || a === undefined) !== (b === null || b === undefined)) return a === null || a === undefined ? 1 : -1
      const order = compareValues(a, b)
      if (order !== 0) return key.desc ? -order : order
    }
    return x.index - y.index
  })
  return indexed.map((entry) => entry.record)
}

/** The list pages' table: header bar, sortable headers, selection, virtualised rows and paging. */
export function DataTable<T>(props: DataTableProps<T>) {
  const {
    rows, allRows, totalCount, columns, bulkActions = [], getRowId, defaultSorting, sorting, onSortingChange,
    manualSorting = false, enableRowSelection = true, enableSettings = false, settingsKey, headerLeft,
    headerControlsLeft, onRefresh, refreshing = false, loading = false, onLoadMore, hasMore = false,
    loadingMore = false, onRowClick, hideHeader = false, height = '70vh', scrollResetKey,
  } = props
  const { locale } = useLocale()
  const layout = useTableLayout(settingsKey)
  const [ownSorting, setOwnSorting] = useState<SortingState>(defaultSorting ?? [])
  const [rowSelection, setRowSelection] = useState<Record<string, boolean>>({})
  const [settingsOpen, setSettingsOpen] = useState(false)
  const [runningAction, setRunningAction] = useState<string | null>(null)
  const lastClicked = useRef<string | null>(null)
  const scroller = useRef<HTMLDivElement>(null)

  const shownColumns = useMemo(
    () => columns.filter((column) => enableRowSelection || column.id !== SELECT_COLUMN_ID),
    [columns, enableRowSelection],
  )
  const columnDefs = useMemo<ColumnDef<T>[]>(
    () =>
      shownColumns.map((column, index) => {
          const id = columnId(column, index)
          const accessor = column.accessor
          const accessorFn = accessor === undefined ? undefined : typeof accessor === 'function' ? accessor : (record: T) => record[accessor]
          return {
            id,
            ...(accessorFn ? { accessorFn } : {}),
            header: () => column.header,
            size: column.width ?? 150,
            enableSorting: column.sortable !== false && accessorFn !== undefined && id !== SELECT_COLUMN_ID,
            enableHiding: column.hideable !== false && id !== SELECT_COLUMN_ID,
            cell: (ctx) =>
              column.cell ? column.cell(ctx.row.original, ctx.row.index) : String(ctx.getValue() ?? ''),
            sortUndefined: 'last',
          } satisfies ColumnDef<T>
        }),
    [shownColumns],
  )

  const sortingState = sorting ?? ownSorting
  // The table engine holds the columns, sort list and visibility; it sees at
  // most the first record (the sort direction of a first click follows its
  // value's type). The rows themselves are kept here: a row object per
  // record costs seconds at 100,000 records.
  const probe = useMemo(() => rows.slice(0, 1), [rows])
  const table = useReactTable<T>({
    data: probe,
    columns: columnDefs,
    state: { sorting: sortingState, columnVisibility: layout.columnVisibility },
    getCoreRowModel: getCoreRowModel(),
    manualSorting: true,
    enableMultiSort: true,
    enableSortingRemoval: true,
    isMultiSortEvent: (event) => (event as MouseEvent).shiftKey === true,
    onSortingChange: (updater) => {
      const next = typeof updater === 'function' ? updater(sortingState) : updater
      if (sorting === undefined) setOwnSorting(next)
      onSortingChange?.(next)
    },
    onColumnVisibilityChange: (updater) =>
      layout.setColumnVisibility((old) => (typeof updater === 'function' ? updater(old) : updater)),
  })

  const valueOf = useCallback((id: string) => table.getColumn(id)?.accessorFn as ((record: T) => unknown) | undefined, [table])
  const records = useMemo(
    () => (manualSorting ? rows : sortRecords(rows, sortingState, valueOf)),
    [rows, manualSorting, sortingState, valueOf],
  )
  const rowIds = useMemo(() => records.map((record, index) => (getRowId ? getRowId(record, index) : String(index))), [records, getRowId])
  const rowIdsRef = useRef(rowIds)
  rowIdsRef.current = rowIds

  const onCheckbox = useCallback((id: string, shift: boolean) => {
    const last = lastClicked.current
    const ids = rowIdsRef.current
    setRowSelection((old) => selectionAfterClick(old, ids, id, last, shift))
    lastClicked.current = id
  }, [])

  const checkLoadMore = useCallback(() => {
    const el = scroller.current
    if (!el || !onLoadMore) return
    if (shouldLoadMore({ hasMore, refreshing, loadingMore, scrollHeight: el.scrollHeight, scrollTop: el.scrollTop, clientHeight: el.clientHeight })) {
      onLoadMore()
    }
  }, [hasMore, refreshing, loadingMore, onLoadMore])
  useEffect(() => {
    checkLoadMore()
  }, [checkLoadMore])

  const selectedCount = useMemo(() => Object.keys(rowSelection).filter((id) => rowSelection[id]).length, [rowSelection])
  const runAction = async (action: BulkAction<T>) => {
    setRunningAction(action.label)
    try {
      await action.action(records.filter((_, index) => rowSelection[rowIds[index]]))
      setRowSelection({})
    } catch {
      // The selection stays as it was, so the action can be tried again.
    } finally {
      setRunningAction(null)
    }
  }

  const format = (n: number) => n.toLocaleString(locale)
  const total = totalCount ?? allRows?.length ?? rows.length
  const countText = rows.length === 0 ? 'No rows found' : `Showing ${format(rows.length)} of ${format(total)} rows`
  const padding = DENSITY_PADDING[layout.density]
  const visibleColumns = table.getVisibleLeafColumns()
  const visibleKey = visibleColumns.map((c) => c.id).join(',')
  const bodyColumns = useMemo<BodyColumn<T>[]>(() => {
    const remPx = rootFontPx()
    return visibleKey
      .split(',')
      .filter(Boolean)
      .map((id) => {
        const index = columnDefs.findIndex((def) => def.id === id)
        const source = shownColumns[index]
        const def = columnDefs[index] as { accessorFn?: (record: T) => unknown; size?: number }
        const capacity = textCapacity(def.size ?? 150, layout.density, remPx)
        return { id, value: def.accessorFn, cell: source?.cell, html: source?.html, capacity, fixed: source?.fixedSize === true }
      })
  }, [visibleKey, columnDefs, shownColumns, layout.density])
  // The columns' widths and the rows' height, for this table only.
  const scope = scopeClass(useId())
  const rowHeight = props.rowHeight ?? ROW_HEIGHT
  const widths = useMemo(
    () => visibleKey.split(',').filter(Boolean).map((id) => (columnDefs.find((def) => def.id === id)?.size ?? 150)),
    [visibleKey, columnDefs],
  )
  const widthRules = useMemo(() => columnRules(scope, widths, rowHeight), [scope, widths, rowHeight])
  const tableWidth = widths.reduce((sum, width) => sum + width, 0)
  // Scrolling renders the table every frame: the passes over every row wait for a change of the selection or the rows.
  const [allSelected, someSelected] = useMemo(() => {
    if (selectedCount === 0) return [false, false]
    const all = rowIds.length > 0 && rowIds.every((id) => rowSelection[id])
    return [all, !all && rowIds.some((id) => rowSelection[id])]
  }, [rowIds, rowSelection, selectedCount])

  // The header and the settings dialog depend on neither the scroll offset nor
  // the drawn rows: kept as elements, they are skipped in the render of every
  // scrolled frame.
  const head = useMemo(
    () => (
      <div role="rowgroup" className="sticky top-0 z-10 bg-base-200">
        {table.getHeaderGroups().map((group) => (
          <div role="row" aria-rowindex={1} key={group.id} className="dt-head">
            {group.headers.map((header) => {
              const column = header.column
              const content = flexRender(column.columnDef.header, header.getContext())
              const sorted = column.getIsSorted()
              const next = column.getNextSortingOrder()
              return (
                <div
                  role="columnheader"
                  key={header.id}
                  className={`${padding} overflow-hidden whitespace-nowrap`}
                  aria-sort={sorted === 'asc' ? 'ascending' : sorted === 'desc' ? 'descending' : undefined}
                >
                  {column.id === SELECT_COLUMN_ID ? (
                    <input
                      type="checkbox"
                      className="checkbox checkbox-sm"
                      aria-label="Select all rows"
                      checked={allSelected}
                      ref={(el) => {
                        if (el) el.indeterminate = someSelected
                      }}
                      onChange={() => setRowSelection(allSelected ? {} : Object.fromEntries(rowIdsRef.current.map((id) => [id, true])))}
                    />
                  ) : column.getCanSort() ? (
                    <button
                      type="button"
                      className="flex items-center gap-1"
                      title={next === 'asc' ? 'Sort ascending' : next === 'desc' ? 'Sort descending' : 'Clear sort'}
                      onClick={column.getToggleSortingHandler()}
                    >
                      {content}
                      {sorted === 'asc' ? (
                        <Icon name="angle_down" size="xs" className="rotate-180 text-accent" decorative />
                      ) : sorted === 'desc' ? (
                        <Icon name="angle_down" size="xs" className="text-accent" decorative />
                      ) : (
                        <Icon name="arrows_up_down" size="xs" className="opacity-50" decorative />
                      )}
                    </button>
                  ) : (
                    content
                  )}
                </div>
              )
            })}
          </div>
        ))}
      </div>
    ),
    // The table object stays; its sort list and visibility come in with these.
    // The row ids are read when "Select all rows" is clicked, not drawn: an
    // appended page leaves the header as it was.
    [table, sortingState, layout.columnVisibility, columnDefs, padding, allSelected, someSelected],
  )
  const settings = useMemo(
    () => (
      <TableSettingsDialog
        open={settingsOpen}
        onOpenChange={setSettingsOpen}
        density={layout.density}
        setDensity={layout.setDensity}
        columns={table.getAllLeafColumns().filter((column) => column.getCanHide())}
        headerOf={(id) => {
          const index = columnDefs.findIndex((def) => def.id === id)
          return shownColumns[index]?.header ?? id
        }}
      />
    ),
    [table, settingsOpen, layout.density, layout.setDensity, layout.columnVisibility, columnDefs, shownColumns],
  )

  if (loading) return <Loader />

  return (
    <div className="flex min-h-0 flex-col gap-2" data-testid="data-table">
      {!hideHeader && (
        <div className="flex flex-wrap items-center justify-between gap-2">
          <div className="text-sm opacity-80">{headerLeft ?? countText}</div>
          {enableRowSelection && bulkActions.length > 0 && selectedCount > 0 && (
            <div className="flex items-center gap-2" role="toolbar" aria-label="Bulk actions">
              <span className="text-sm">({selectedCount} selected)</span>
              <span className="h-5 w-px bg-base-300" />
              {bulkActions.map((action) => (
                <button
                  key={action.label}
                  type="button"
                  className={`btn btn-outline btn-xs ${variantClass[action.variant ?? 'primary']}`}
                  disabled={runningAction !== null}
                  onClick={() => void runAction(action)}
                >
                  {runningAction === action.label ? (
                    <Icon name="loading" size="xs" className="animate-spin" decorative />
                  ) : (
                    action.icon && <Icon name={action.icon} size="xs" decorative />
                  )}
                  {action.label}
                </button>
              ))}
            </div>
          )}
          <div className="flex items-center gap-1">
            {headerControlsLeft}
            {onRefresh && (
              <button type="button" className="btn btn-ghost btn-sm btn-square" title="Refresh table" aria-label="Refresh table" onClick={onRefresh}>
                <Icon name="refresh" size="sm" className={refreshing ? 'animate-spin' : ''} decorative />
              </button>
            )}
            {enableSettings && (
              <button type="button" className="btn btn-ghost btn-sm btn-square" title="Table settings" aria-label="Table settings" onClick={() => setSettingsOpen(true)}>
                <Icon name="settings" size="sm" decorative />
              </button>
            )}
          </div>
        </div>
      )}
      {/* Square corners: a rounded scroll area clips every scrolled frame to its curve, which WebKit's software drawing pays for twice over.
          The frame is drawn by a box around the scroll area: a border on the scroll area itself made WebKit repaint more of every scrolled frame. */}
      <div className="border border-base-300" style={{ height }}>
        <ScrollArea<T>
          scroller={scroller}
          onScroll={checkLoadMore}
          head={head}
          rules={widthRules}
          scope={scope}
          minWidth={tableWidth}
          records={records}
          rowIds={rowIds}
          columns={bodyColumns}
          padding={padding}
          rowSelection={rowSelection}
          rowHeight={rowHeight}
          overscan={props.overscan ?? OVERSCAN}
          scrollResetKey={scrollResetKey}
          onRowClick={onRowClick}
          onCheckbox={onCheckbox}
        />
      </div>
      {loadingMore && <div className="text-center text-sm opacity-70">Loading more logs...</div>}
      {settings}
    </div>
  )
}
