import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { keepPreviousData, useInfiniteQuery, useQuery, useQueryClient } from '@tanstack/react-query'
import { errorText, invoke } from '../bridge'
import { toSummaryQueryParams, useFiltersStore } from '../filters'
import { useLiveUpdates } from '../shell/liveUpdates'
import type { SortEntry } from '../table'
import { nextPageOffset, pageParams, staleTimeMs, SUMMARY_KEY, summaryKeys } from './constants'
import { useSummaryPageStore } from './summaryPageStore'
import type { SummaryCounts } from './types'

/** How long the search text rests before the summaries are asked again. */
export const SEARCH_DEBOUNCE_MS = 300
export const LOAD_ERROR = 'Failed to load local log summary'

const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : [])

/**
 * The summary parameters of the current filter record as JSON text (F of the
 * query keys). The search text is taken once typing rests; every other
 * control applies at once.
 */
export function useSummaryScope(): string {
  const filters = useFiltersStore((s) => s.filters)
  const [query, setQuery] = useState(filters.query)
  useEffect(() => {
    const timer = setTimeout(() => setQuery(filters.query), SEARCH_DEBOUNCE_MS)
    return () => clearTimeout(timer)
  }, [filters.query])
  const f = useMemo(() => JSON.stringify(toSummaryQueryParams({ ...filters, query })), [filters, query])

  // A new scope closes an open detail.
  const previous = useRef(f)
  useEffect(() => {
    if (previous.current === f) return
    previous.current = f
    useSummaryPageStore.getState().clearSelection()
  }, [f])
  return f
}

/** Marks stale every summary query of scope `f` (lists, counts, an open detail) and waits for the refetch. */
export function useSummaryRefresh(f: string) {
  const client = useQueryClient()
  const scope = useRef(f)
  scope.current = f
  const refresh = useCallback(
    () =>
      client.invalidateQueries({
        predicate: (query) => query.queryKey[0] === SUMMARY_KEY && query.queryKey.includes(scope.current),
      }),
    [client],
  )
  useLiveUpdates('summary', refresh)
  return refresh
}

export function useSummaryCounts(f: string) {
  return useQuery({
    queryKey: summaryKeys.counts(f),
    queryFn: async () => {
      const counts = await invoke<Partial<SummaryCounts> | null>('local_logs_summary_counts', { params: JSON.parse(f) })
      return { players: counts?.players ?? 0, guilds: counts?.guilds ?? 0, bosses: counts?.bosses ?? 0 }
    },
    staleTime: staleTimeMs,
    retry: false,
    placeholderData: keepPreviousData,
  })
}

/** A core-sorted list read 50 rows at a time: another page while the last one was full. */
export function usePagedSummary<T>(kind: 'players' | 'guilds', f: string, sorting: SortEntry[]) {
  const s = JSON.stringify(sorting)
  const query = useInfiniteQuery({
    queryKey: summaryKeys[kind](f, s),
    queryFn: async ({ pageParam }) =>
      list<T>(await invoke(`local_logs_summary_${kind}`, { params: pageParams(JSON.parse(f), JSON.parse(s), pageParam) })),
    initialPageParam: 0,
    getNextPageParam: (_last, pages) => nextPageOffset(pages),
    staleTime: staleTimeMs,
    retry: false,
    placeholderData: keepPreviousData,
  })
  const pages = query.data?.pages
  const rows = useMemo(() => (pages ? pages.flat() : []), [pages])
  return {
    rows,
    query,
    hasMore: query.hasNextPage,
    loadingMore: query.isFetchingNextPage,
    loadMore: () => void query.fetchNextPage(),
    /** The list's key: a new one shows the rows from the top. */
    key: `${f}${s}`,
  }
}

/** The state every summary page shows around its table. */
export function listState(
  listQuery: { isPending: boolean; error: unknown; isFetching: boolean; isFetchingNextPage?: boolean },
  counts: { isPending: boolean; error: unknown },
) {
  const error = listQuery.error ?? counts.error
  return {
    loading: listQuery.isPending || counts.isPending,
    error: error ? errorText(error, LOAD_ERROR) : null,
    // Reading the next page is not a refresh of the list.
    refreshing: listQuery.isFetching && !listQuery.isFetchingNextPage,
  }
}

/**
 * What a core-sorted summary page needs: its scope, the counts, the list
 * pages under its sort list, live refresh, and the table's list props.
 */
export function usePagedSummaryPage<T>(kind: 'players' | 'guilds') {
  const f = useSummaryScope()
  const sorting = useSummaryPageStore((s) => (kind === 'players' ? s.playersSorting : s.guildsSorting))
  const store = useSummaryPageStore.getState()
  const setSorting = kind === 'players' ? store.setPlayersSorting : store.setGuildsSorting
  const counts = useSummaryCounts(f)
  const list = usePagedSummary<T>(kind, f, sorting)
  useSummaryRefresh(f)
  const state = listState(list.query, counts)
  const total = counts.data?.[kind] ?? 0
  return {
    f,
    rows: list.rows,
    total,
    error: state.error,
    tableProps: {
      rows: list.rows,
      totalCount: total,
      sorting,
      onSortingChange: setSorting,
      manualSorting: true,
      enableSettings: true,
      onRefresh: () => void list.query.refetch(),
      refreshing: state.refreshing,
      loading: state.loading,
      onLoadMore: list.loadMore,
      hasMore: !!list.hasMore,
      loadingMore: list.loadingMore,
      scrollResetKey: list.key,
    },
  }
}
