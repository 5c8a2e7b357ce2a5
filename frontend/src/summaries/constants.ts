import type { LocalLogsQueryParams } from '../filters'
import { POLL_MS, ROW_EVENTS_PER_REFRESH } from '../shell/liveUpdates'
import type { SortEntry } from '../table'

/** Rows per page of the players and guilds lists; a full page means there may be more. */
export const PAGE_SIZE = 50
/** The shared live-update policy's numbers, which the summaries follow too. */
export const pollingIntervalMs = POLL_MS
export const rowUpdateRefreshCount = ROW_EVENTS_PER_REFRESH
export const staleTimeMs = 300_000

/** The first part of every summary query key; a refresh marks these stale. */
export const SUMMARY_KEY = 'localSummary'

type Id = string | number | null

/** Query keys of the data cache, F being the summary parameters as JSON text and S the sort list. */
export const summaryKeys = {
  players: (f: string, s: string) => [SUMMARY_KEY, 'players', f, s] as const,
  guilds: (f: string, s: string) => [SUMMARY_KEY, 'guilds', f, s] as const,
  bosses: (f: string) => [SUMMARY_KEY, 'bosses', f] as const,
  counts: (f: string) => [SUMMARY_KEY, 'counts', f] as const,
  playerDetail: (account: Id, f: string) => [SUMMARY_KEY, 'playerDetail', account ?? 'none', f] as const,
  guildDetail: (guildId: Id, f: string) => [SUMMARY_KEY, 'guildDetail', guildId ?? 'none', f] as const,
  bossDetail: (logId: Id, f: string) => [SUMMARY_KEY, 'bossDetail', logId ?? 'none', f] as const,
}

/** The parameters of one page of a core-sorted list: the first sort entry, 50 rows from `offset`. */
export function pageParams(params: LocalLogsQueryParams, sorting: readonly SortEntry[], offset: number): LocalLogsQueryParams {
  const first = sorting[0]
  return { ...params, sortBy: first ? first.id : null, sortDesc: first ? first.desc : null, limit: PAGE_SIZE, offset }
}

/** The offset of the next page, or undefined when the last page was not full. */
export function nextPageOffset(pages: ReadonlyArray<readonly unknown[]>): number | undefined {
  const last = pages[pages.length - 1]
  if (!last || last.length !== PAGE_SIZE) return undefined
  return pages.reduce((n, page) => n + page.length, 0)
}
