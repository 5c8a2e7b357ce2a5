import type { QueryClient } from '@tanstack/react-query'
import { invoke } from '../bridge'
// Straight from their modules: the route loads this file ahead of the page, without the filter bar.
import { useFiltersStore } from '../filters/filtersStore'
import { toLogsQueryParams, type LocalLogsQueryParams } from '../filters/queryParams'
import { nextOffset, PAGE_SIZE } from './listLogic'
import { useLogsStore } from './logsStore'
import { measuredAsync } from './timing'
import type { LocalLogsPage } from './types'

export const STALE_MS = 300_000

/** The list parameters of a filter record and sort list. */
export function listParams(filters: Parameters<typeof toLogsQueryParams>[0], sorting: Array<{ id: string; desc: boolean }>): LocalLogsQueryParams {
  const first = sorting[0]
  return { ...toLogsQueryParams(filters), sortBy: first?.id ?? 'startTimeUnix', sortDesc: first ? first.desc : true, limit: 100 }
}

export async function fetchPage(params: LocalLogsQueryParams, offset: number, limit: number): Promise<LocalLogsPage> {
  const page = await measuredAsync('local_logs_query', () =>
    invoke<LocalLogsPage>('local_logs_query', { params: { ...params, limit, offset }, useSavedFilters: false }),
  )
  return { logs: Array.isArray(page?.logs) ? page.logs : [], total: typeof page?.total === 'number' ? page.total : 0 }
}

// The list's next page, asked while the user still looks at the rows above
// it, one per query client. The scroll that reaches the bottom then takes
// this answer instead of waiting for the core: the same command with the same
// offset and limit the scroll would send, so the rows and paging are those
// of a page asked at the bottom.
interface Ahead {
  key: string
  offset: number
  page: Promise<LocalLogsPage>
  /** The answer, once it has come. */
  settled?: LocalLogsPage
}
const ahead = new WeakMap<QueryClient, Ahead>()

/** Asks now for the page at `offset` of the list `paramsText`, for the scroll to take later (once). */
export function askAhead(client: QueryClient, paramsText: string, offset: number): void {
  const held = ahead.get(client)
  if (held && held.key === paramsText && held.offset === offset) return
  const page = fetchPage(JSON.parse(paramsText), offset, PAGE_SIZE)
  const asked: Ahead = { key: paramsText, offset, page }
  // A failed early read is only read again when the page is needed.
  page.then((answer) => (asked.settled = answer)).catch(() => {})
  ahead.set(client, asked)
}

/** Forgets a page asked ahead: a reload makes it older than the rows it would join. */
export function dropAhead(client: QueryClient): void {
  ahead.delete(client)
}

/**
 * The page at `offset` of the list `paramsText` asked ahead, if its answer
 * has come (taken: once).
 */
export function takeSettledAhead(client: QueryClient, paramsText: string, offset: number): LocalLogsPage | null {
  const held = ahead.get(client)
  if (!held || held.key !== paramsText || held.offset !== offset || !held.settled) return null
  ahead.delete(client)
  return held.settled
}

function takeAhead(client: QueryClient, paramsText: string, offset: number): Promise<LocalLogsPage> | null {
  const held = ahead.get(client)
  if (!held || held.key !== paramsText || held.offset !== offset) return null
  ahead.delete(client)
  return held.page
}

/** The infinite query ["localLogs", parameters as JSON] of 100 rows per page. */
export function listQueryOptions(paramsText: string) {
  return {
    queryKey: ['localLogs', paramsText],
    queryFn: async ({ pageParam, client }: { pageParam: number; client: QueryClient }) => {
      // A first page read anew (a reload, or a refetch from outside the list)
      // makes a page asked ahead older than the rows it would join.
      if (pageParam === 0 && ahead.get(client)?.key === paramsText) dropAhead(client)
      const early = await takeAhead(client, paramsText, pageParam)?.catch(() => null)
      return early ?? fetchPage(JSON.parse(paramsText), pageParam, PAGE_SIZE)
    },
    initialPageParam: 0,
    getNextPageParam: (_last: LocalLogsPage, pages: LocalLogsPage[]) => nextOffset(pages),
    staleTime: STALE_MS,
    retry: false,
    // A first page that failed (also the one the route asked ahead) is not
    // asked again by the page that shows the failure; Refresh asks again.
    retryOnMount: false,
  }
}

/**
 * Asks for the first page of the list the logs page is about to show (the
 * current filters, an unchanged search, the current sort) unless it is
 * cached: the route calls it when navigation starts, so the core works
 * while the page's code loads, and the page's own query joins the answer.
 */
export function prefetchLogList(client: QueryClient): void {
  const params = listParams(useFiltersStore.getState().filters, useLogsStore.getState().sortingState)
  const options = listQueryOptions(JSON.stringify(params))
  if (client.getQueryData(options.queryKey) !== undefined) return
  void client.prefetchInfiniteQuery(options)
}
