import type { GroupMatchEntry, LocalLogsPage, LogRow, StoredLocalLog } from './types'

export const PAGE_SIZE = 100
/** Rows per query when a refresh re-reads the loaded range. */
export const RELOAD_CHUNK = 1000
/** Paths per get_group_matches call when every loaded row is asked again. */
export const MATCH_CHUNK = 500

export type FetchPage = (offset: number, limit: number) => Promise<LocalLogsPage>

/** The offset of the next page: the rows read so far, while below the last page's total. */
export function nextOffset(pages: readonly LocalLogsPage[]): number | undefined {
  if (pages.length === 0) return 0
  const loaded = pages.reduce((n, page) => n + page.logs.length, 0)
  return loaded < pages[pages.length - 1].total ? loaded : undefined
}

/**
 * Re-reads the loaded range [0, loaded) in chunks of `chunk` rows, so a
 * refresh of 20,000 rows costs 20 queries, not 200. Stops early when the
 * list got shorter.
 */
export async function reloadRange(loaded: number, fetchPage: FetchPage, chunk: number = RELOAD_CHUNK): Promise<{ pages: LocalLogsPage[]; offsets: number[] }> {
  // Each loaded page is read again whole, as a page-by-page refetch would.
  const want = Math.max(1, Math.ceil(loaded / PAGE_SIZE)) * PAGE_SIZE
  const pages: LocalLogsPage[] = []
  const offsets: number[] = []
  for (let offset = 0; offset < want; offset += chunk) {
    const limit = Math.min(chunk, want - offset)
    const page = await fetchPage(offset, limit)
    pages.push(page)
    offsets.push(offset)
    if (page.logs.length < limit || offset + page.logs.length >= page.total) break
  }
  return { pages, offsets }
}

/**
 * The rows of the pages, each path once. Offset pages shift when logs arrive
 * between two reads; the first occurrence stays, so no log is shown (or
 * selected and deleted) twice.
 */
export function uniqueRows(pages: readonly LocalLogsPage[]): StoredLocalLog[] {
  const seen = new Set<string>()
  const rows: StoredLocalLog[] = []
  for (const page of pages) {
    for (const log of page.logs) {
      if (seen.has(log.path)) continue
      seen.add(log.path)
      rows.push(log)
    }
  }
  return rows
}

/** Runs one reload at a time; a request during a run makes one more run after it. */
export class SingleFlight {
  private running: Promise<void> | null = null
  private again = false
  private readonly run: () => Promise<void>

  constructor(run: () => Promise<void>) {
    this.run = run
  }

  request(): Promise<void> {
    if (this.running) {
      this.again = true
      return this.running
    }
    this.running = (async () => {
      try {
        do {
          this.again = false
          await this.run()
        } while (this.again)
      } finally {
        this.running = null
      }
    })()
    return this.running
  }
}

export interface MatchResult {
  path: string
  groups: GroupMatchEntry[]
}

/**
 * The group-match map of the loaded rows, asked for incrementally: a path is
 * asked again only when it is new or its status changed since it was asked
 * (a parse recomputes its matches). `groups:changed` forgets everything.
 */
export class GroupMatchTracker {
  readonly map = new Map<string, GroupMatchEntry[]>()
  private asked = new Map<string, string>()

  /** The paths among `rows` to ask for. */
  pending(rows: readonly Pick<StoredLocalLog, 'path' | 'status'>[]): string[] {
    const out: string[] = []
    for (const row of rows) if (this.asked.get(row.path) !== (row.status ?? '')) out.push(row.path)
    return out
  }

  /** Merges an answer for `paths` (paths without matches are absent from it). */
  apply(rows: readonly Pick<StoredLocalLog, 'path' | 'status'>[], paths: readonly string[], answer: readonly MatchResult[]): void {
    const statusOf = new Map(rows.map((row) => [row.path, row.status ?? '']))
    for (const path of paths) {
      this.map.delete(path)
      this.asked.set(path, statusOf.get(path) ?? '')
    }
    const wanted = new Set(paths)
    for (const entry of answer) if (wanted.has(entry.path)) this.map.set(entry.path, entry.groups ?? [])
  }

  reset(): void {
    this.map.clear()
    this.asked.clear()
  }
}

/** Splits a list into slices of at most `size`. */
export function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = []
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size))
  return out
}

const NO_GROUPS: GroupMatchEntry[] = []

/**
 * The table's rows of the stored logs: guild tags filled in by `decorate`,
 * matched groups added. A row object is kept while its log, the tag map and
 * its match entry stay the same, so an appended page or a match answer
 * draws again only the rows it changed (the table skips a row whose object
 * is the one it drew).
 */
export class RowCache<Tags> {
  private cache = new WeakMap<StoredLocalLog, { tags: Tags; groups: GroupMatchEntry[]; row: LogRow }>()
  private readonly decorate: (log: StoredLocalLog, tags: Tags) => StoredLocalLog

  constructor(decorate: (log: StoredLocalLog, tags: Tags) => StoredLocalLog) {
    this.decorate = decorate
  }

  rows(logs: readonly StoredLocalLog[], tags: Tags, matches: ReadonlyMap<string, GroupMatchEntry[]>): LogRow[] {
    return logs.map((log) => {
      const groups = matches.get(log.path) ?? NO_GROUPS
      const kept = this.cache.get(log)
      if (kept && kept.tags === tags && kept.groups === groups) return kept.row
      const row = { ...this.decorate(log, tags), matchedGroups: groups }
      this.cache.set(log, { tags, groups, row })
      return row
    })
  }
}
