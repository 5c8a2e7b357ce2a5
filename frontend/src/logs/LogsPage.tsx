import { useCallback, useEffect, useMemo, useState } from 'react'
import { useNavigate } from '@tanstack/react-router'
import { LogFilterBar, useFiltersStore } from '../filters'
import { useLocale } from '../locale/LocaleProvider'
import { usePatchEras } from '../patches/patches'
import { useLiveUpdates } from '../shell/liveUpdates'
import { DataTable } from '../table'
import { useTagsStore } from '../tags/tagsStore'
import { logColumns } from './columns'
import { RowCards } from './rowCards'
import { RowActions } from './LogRowActions'
import { displayName } from './format'
import { BulkTagDialog, DeleteLogsDialog, FightReportDialog, ManageLogTagsDialog } from './LogDialogs'
import { useLogsStore } from './logsStore'
import { useLogTagsStore } from './logTagsStore'
import type { LogRow } from './types'
import { listParams } from './listQuery'
import { useLogsList } from './useLogsList'

/**
 * Rows drawn beyond each edge of the list's view. Fewer than the table's
 * default: a log row is costly to draw (18 cells with icons and buttons), and
 * a jump to the bottom draws the whole window anew.
 */
export const LIST_OVERSCAN = 6

/** How long the search text rests before the list is asked again. */
export const SEARCH_DEBOUNCE_MS = 300

function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value)
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms)
    return () => clearTimeout(timer)
  }, [value, ms])
  return settled
}


export function LogsPage() {
  const { locale } = useLocale()
  const navigate = useNavigate()
  const filters = useFiltersStore((s) => s.filters)
  const query = useDebounced(filters.query, SEARCH_DEBOUNCE_MS)
  const sorting = useLogsStore((s) => s.sortingState)
  const setSorting = useLogsStore((s) => s.setSortingState)
  const isRefreshing = useLogsStore((s) => s.isRefreshing)
  const handleRefresh = useLogsStore((s) => s.handleRefresh)
  const bulkActions = useLogsStore((s) => s.bulkActions)
  const debugTargetId = useLogsStore((s) => s.debugTargetId)
  const tags = useTagsStore((s) => s.tags)
  const eras = usePatchEras()
  const [fight, setFight] = useState<LogRow | null>(null)

  const params = useMemo(() => listParams({ ...filters, query }, sorting), [filters, query, sorting])
  const list = useLogsList(params)

  useEffect(() => {
    useTagsStore.getState().initialize()
    const store = useLogsStore.getState()
    void store.loadDebugOpenInNewWindow()
    return store.subscribeToDebugOpenInNewWindowUpdates()
  }, [])
  useEffect(() => {
    useLogsStore.getState().setLoadLogsCallback(list.reload)
    useLogTagsStore.getState().setLoadLogsCallback(list.reload)
    return () => {
      useLogsStore.getState().setLoadLogsCallback(null)
      useLogTagsStore.getState().setLoadLogsCallback(null)
    }
  }, [list.reload])
  useLiveUpdates('list', list.reload)
  useEffect(() => {
    if (!debugTargetId) return
    void navigate({ to: '/logs/debug/$id', params: { id: debugTargetId } })
    useLogsStore.getState().clearDebugTarget()
  }, [debugTargetId, navigate])

  const tagMap = useMemo(() => new Map(tags.map((t) => [t.tagId, t])), [tags])
  const openFight = useCallback((row: LogRow) => setFight(row), [])
  const columns = useMemo(() => logColumns({ eras, tags: tagMap, locale }), [eras, tagMap, locale])
  const getRowId = useCallback((row: LogRow, index: number) => `${row.path}-${index}`, [])

  const closeFight = useCallback(() => setFight(null), [])
  // Closed dialogs are kept as elements: an appended page renders the page
  // again and has nothing to change in them.
  const dialogs = useMemo(
    () => (
      <>
        <DeleteLogsDialog />
        <ManageLogTagsDialog />
        <BulkTagDialog />
        <FightReportDialog log={fight} name={fight ? displayName(fight) : ''} onClose={closeFight} />
      </>
    ),
    [fight, closeFight],
  )

  const shown = list.failed ? [] : list.rows
  const header =
    shown.length === 0 ? 'No logs found' : `Showing ${shown.length.toLocaleString(locale)} of ${list.total.toLocaleString(locale)} local logs`

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4" data-testid="logs-page">
      <LogFilterBar suggestions={list.suggestions} />
      <RowCards rows={shown} locale={locale}>
      <RowActions rows={shown} onOpenFight={openFight}>
      <DataTable<LogRow>
        rows={shown}
        totalCount={list.total}
        columns={columns}
        bulkActions={bulkActions}
        getRowId={getRowId}
        sorting={sorting}
        onSortingChange={setSorting}
        manualSorting
        enableSettings
        settingsKey="logsTable"
        headerLeft={header}
        onRefresh={() => void handleRefresh()}
        refreshing={isRefreshing}
        loading={list.loading}
        onLoadMore={list.loadMore}
        hasMore={!!list.hasMore && !list.failed}
        loadingMore={list.loadingMore}
        height="calc(100vh - 16rem)"
        scrollResetKey={list.key}
        overscan={LIST_OVERSCAN}
      />
      </RowActions>
      </RowCards>
      {dialogs}
    </div>
  )
}
