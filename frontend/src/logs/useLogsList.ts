import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { defaultScheduler, keepPreviousData, notifyManager, useInfiniteQuery, useQuery, useQueryClient, type InfiniteData, type QueryClient } from '@tanstack/react-query'
import { invoke, listen, type UnlistenFn } from '../bridge'
import type { LocalLogsQueryParams } from '../filters'
import { LoadedSuggestions } from './format'
import { chunks, GroupMatchTracker, MATCH_CHUNK, nextOffset, reloadRange, RowCache, SingleFlight, uniqueRows, type MatchResult } from './listLogic'
import { askAhead, dropAhead, fetchPage, listQueryOptions, STALE_MS, takeSettledAhead } from './listQuery'
import { measured, measuredAsync } from './timing'
import type { LocalLogsPage, LogRow, StoredLocalLog } from './types'

async function loadGuildTags(): Promise<Map<string, string>> {
  const guilds = await invoke<Array<{ guildId?: string | null; tag?: string | null }>>('get_group_guilds')
  const map = new Map<string, string>()
  for (const g of Array.isArray(guilds) ? guilds : []) if (g.guildId && g.tag) map.set(g.guildId, g.tag)
  return map
}

const NO_GUILDS = new Map<string, string>()

const atOnce = (callback: () => void) => callback()

/**
 * Appends `page`, read at `offset`, to the list `key`, as the query appends
 * a next page, with the list's views told at once rather than in a later
 * task; React draws their update before the current event's task ends.
 */
function appendNow(client: QueryClient, key: readonly unknown[], offset: number, page: LocalLogsPage) {
  notifyManager.setScheduler(atOnce)
  try {
    client.setQueryData<InfiniteData<LocalLogsPage, number>>(key, (old) =>
      old ? { pages: [...old.pages, page], pageParams: [...old.pageParams, offset] } : old,
    )
  } finally {
    notifyManager.setScheduler(defaultScheduler)
  }
}

/** How long after a page arrives the next one is asked: its answer then lands after the new rows are painted. */
export const AHEAD_DELAY_MS = 150

/** Players' missing guild tags taken from the known guilds. */
export function withGuildTags(log: StoredLocalLog, tags: Map<string, string>): StoredLocalLog {
  if (tags.size === 0 || !log.players?.some((p) => !p.guildTag && p.guildId && tags.has(p.guildId))) return log
  return { ...log, players: log.players.map((p) => (!p.guildTag && p.guildId && tags.has(p.guildId) ? { ...p, guildTag: tags.get(p.guildId)! } : p)) }
}

/**
 * The log list of the given parameters, 100 rows at a time, with guild tags
 * and group matches, and its reload (one in flight, the loaded range read
 * again in large chunks).
 */
export function useLogsList(params: LocalLogsQueryParams) {
  const client = useQueryClient()
  const paramsText = JSON.stringify(params)
  const options = useMemo(() => listQueryOptions(paramsText), [paramsText])
  const queryKey = options.queryKey
  const query = useInfiniteQuery({
    ...options,
    // The old list stays in place (and the table keeps its scroll area) while a new one loads.
    placeholderData: keepPreviousData,
  })
  const guildTags = useQuery({ queryKey: ['localLogs', 'guildTags'], queryFn: loadGuildTags, staleTime: STALE_MS, retry: false })

  const pages = query.data?.pages
  const stored = useMemo(() => (pages ? uniqueRows(pages) : []), [pages])
  const total = pages?.[0]?.total ?? 0

  const keyRef = useRef(queryKey)
  keyRef.current = queryKey
  const flight = useMemo(
    () =>
      new SingleFlight(async () => {
        const key = keyRef.current
        const current = client.getQueryData<InfiniteData<LocalLogsPage, number>>(key)
        const loaded = current ? current.pages.reduce((n, p) => n + p.logs.length, 0) : 0
        const params = JSON.parse(key[1]) as LocalLogsQueryParams
        dropAhead(client)
        const { pages: fresh, offsets } = await reloadRange(loaded, (offset, limit) => fetchPage(params, offset, limit))
        client.setQueryData<InfiniteData<LocalLogsPage, number>>(key, { pages: fresh, pageParams: offsets })
      }),
    [client],
  )
  const reload = useCallback(() => flight.request(), [flight])

  // The next page is asked once the rows read so far are shown, so the scroll
  // that reaches the bottom finds it. A reload that leaves the offset where it
  // was asks nothing more.
  const next = pages && query.hasNextPage ? nextOffset(pages) : undefined
  useEffect(() => {
    if (next === undefined) return
    const timer = setTimeout(() => {
      if (client.isFetching({ queryKey: keyRef.current }) === 0) askAhead(client, paramsText, next)
    }, AHEAD_DELAY_MS)
    return () => clearTimeout(timer)
  }, [client, paramsText, next])

  // Group matches: new or changed rows only, merged into one map.
  const tracker = useMemo(() => new GroupMatchTracker(), [])
  const [matchVersion, setMatchVersion] = useState(0)
  const rowsRef = useRef(stored)
  rowsRef.current = stored
  const askMatches = useCallback(async (rows: StoredLocalLog[], paths: string[]) => {
    for (const slice of chunks(paths, MATCH_CHUNK)) {
      try {
        const answer = await measuredAsync('get_group_matches', () => invoke<MatchResult[]>('get_group_matches', { paths: slice }))
        measured('logs-matches', () => tracker.apply(rows, slice, Array.isArray(answer) ? answer : []))
      } catch {
        // Rows keep what they had; they are asked again with the next change.
      }
    }
    setMatchVersion((v) => v + 1)
  }, [tracker])
  useEffect(() => {
    const pending = measured('logs-matches', () => tracker.pending(stored))
    if (pending.length > 0) void askMatches(stored, pending)
  }, [stored, tracker, askMatches])
  useEffect(() => {
    let unlisten: Promise<UnlistenFn | null> = listen('groups:changed', () => {
      tracker.reset()
      const rows = rowsRef.current
      void askMatches(rows, rows.map((r) => r.path))
    }).catch(() => null)
    return () => {
      void unlisten.then((u) => u?.())
      unlisten = Promise.resolve(null)
    }
  }, [tracker, askMatches])

  const tags = guildTags.data ?? NO_GUILDS
  const rowCache = useMemo(() => new RowCache(withGuildTags), [])
  const rows = useMemo<LogRow[]>(
    () => measured('logs-rows', () => rowCache.rows(stored, tags, tracker.map)),
    // matchVersion marks a change of the tracker's map.
    [stored, tags, matchVersion, rowCache, tracker],
  )
  const suggestions = useMemo(() => new LoadedSuggestions(), [])
  useEffect(() => suggestions.setRows(stored), [suggestions, stored])

  return {
    rows,
    /** The search box's suggestions from the loaded rows (one source for the page's life). */
    suggestions,
    total,
    loading: query.isPending,
    failed: query.isError,
    /** The parameters of the rows shown. */
    key: paramsText,
    hasMore: query.hasNextPage,
    loadingMore: query.isFetchingNextPage,
    loadMore: () => {
      // A page asked ahead whose answer is here joins the list in this task:
      // the scroll that reached the bottom draws the new rows in its own
      // frame, not a frame later, after the query's answer has gone round
      // the query's scheduling. Not while the list is being read anew: that
      // read replaces the pages.
      const settled =
        next !== undefined && client.isFetching({ queryKey: keyRef.current }) === 0 ? takeSettledAhead(client, paramsText, next) : null
      if (settled) return appendNow(client, keyRef.current, next!, settled)
      // A scroll while the next page loads must not cancel it and ask again.
      void query.fetchNextPage({ cancelRefetch: false })
    },
    reload,
  }
}
