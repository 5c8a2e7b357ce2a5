import { findEncounter } from '../game'
import { measured } from './timing'
import type { StoredLocalLog } from './types'

/** m:ss.mmm of a number of milliseconds (minutes not limited to 59); "—" for none or 0. */
export function formatDuration(ms: number | null | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms === 0) return '—'
  const whole = Math.trunc(ms)
  const minutes = Math.trunc(whole / 60000)
  const seconds = Math.trunc((whole % 60000) / 1000)
  const millis = whole % 1000
  return `${minutes}:${String(seconds).padStart(2, '0')}.${String(millis).padStart(3, '0')}`
}

/** The name of a log in dialogs and reports: its encounter's name, else its path. */
export function displayName(log: Pick<StoredLocalLog, 'logId' | 'path'>): string {
  return findEncounter(log.logId)?.name ?? log.path
}

const isWindows = () => typeof navigator !== 'undefined' && /Win/i.test(navigator.platform ?? '')

/** The Fight column: encounter name, else the file name, else the path. */
export function fightName(log: Pick<StoredLocalLog, 'logId' | 'path'>, windows: boolean = isWindows()): string {
  const encounter = findEncounter(log.logId)
  if (encounter) return encounter.name
  const parts = (log.path ?? '').split(windows ? '\\' : '/')
  return parts[parts.length - 1] || log.path
}

/** "name (m:ss.mmm) S: link" — the line a shared link carries. */
export function detailLine(log: StoredLocalLog, link: string): string {
  const name = findEncounter(log.logId)?.name ?? (log.path ? log.path.split('/').pop() || 'Unknown' : 'Unknown')
  const duration = log.durationMs ? formatDuration(log.durationMs) : '?:??.???'
  return `${name} (${duration}) ${log.success === true ? 'S' : 'F'}: ${link}`
}

/** {n} and "s" when n is above 1. */
export const plural = (n: number) => (n > 1 ? 's' : '')

/** Only http and https links are offered; anything else could run script or open a local file. */
export function safeLink(url: string | null | undefined): string | null {
  if (!url) return null
  try {
    const parsed = new URL(url)
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? url : null
  } catch {
    return null
  }
}

export interface Suggestion {
  label: string
  value: string
}

const collator = new Intl.Collator()

// Adds the texts of `rows` not yet in `seen` to `out`, in row order.
function collectSuggestions(rows: readonly StoredLocalLog[], seen: Set<string>, out: Suggestion[]): void {
  const add = (text: unknown) => {
    if (typeof text !== 'string') return
    const trimmed = text.trim()
    if (!trimmed) return
    const key = trimmed.toLowerCase()
    if (seen.has(key)) return
    seen.add(key)
    out.push({ label: trimmed, value: trimmed })
  }
  for (const row of rows) {
    for (const item of row.playerSearchItems ?? []) add(item)
    for (const player of row.players ?? []) {
      add(player.account)
      add(player.characterName)
    }
  }
}

const byLabel = (a: Suggestion, b: Suggestion) => collator.compare(a.label, b.label)

/** The search box's suggestions: search items, then accounts and characters; each once, ignoring case. */
export function searchSuggestions(rows: readonly StoredLocalLog[]): Suggestion[] {
  const out: Suggestion[] = []
  collectSuggestions(rows, new Set(), out)
  return out.sort(byLabel)
}

/**
 * `searchSuggestions` of a list that mostly grows by pages: when the rows
 * extend the previous ones (the same objects first), only the new rows are
 * read and their new texts merged in, and the answer keeps its identity when
 * they bring none, so the filter bar does not draw again. Any other list is
 * read whole.
 */
export class SuggestionIndex {
  private rows: readonly StoredLocalLog[] = []
  private seen = new Set<string>()
  private list: Suggestion[] = []

  update(rows: readonly StoredLocalLog[]): Suggestion[] {
    const old = this.rows
    const grown = rows.length >= old.length && old.every((row, i) => rows[i] === row)
    this.rows = rows
    if (!grown) {
      this.seen = new Set()
      const all: Suggestion[] = []
      collectSuggestions(rows, this.seen, all)
      this.list = all.sort(byLabel)
      return this.list
    }
    const added: Suggestion[] = []
    collectSuggestions(rows.slice(old.length), this.seen, added)
    if (added.length === 0) return this.list
    added.sort(byLabel)
    // Merge; on a tie the older text goes first, as a stable sort of the whole list would place it.
    const merged: Suggestion[] = []
    let i = 0
    let j = 0
    while (i < this.list.length && j < added.length) merged.push(byLabel(added[j], this.list[i]) < 0 ? added[j++] : this.list[i++])
    while (i < this.list.length) merged.push(this.list[i++])
    while (j < added.length) merged.push(added[j++])
    this.list = merged
    return merged
  }
}

/**
 * The loaded rows' suggestions for the search box, read when the box asks
 * (its text is not blank), not when a page arrives: a page then costs the
 * list neither the merging nor a drawing of the filter bar. A new list while
 * the box reads tells it to read again.
 */
export class LoadedSuggestions {
  private readonly index = new SuggestionIndex()
  private readonly listeners = new Set<() => void>()
  private rows: readonly StoredLocalLog[] = []
  private list: Suggestion[] = []
  private stale = false

  setRows(rows: readonly StoredLocalLog[]): void {
    if (rows === this.rows) return
    this.rows = rows
    this.stale = true
    for (const listener of this.listeners) listener()
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    return () => void this.listeners.delete(listener)
  }

  readonly get = (): Suggestion[] => {
    if (this.stale) {
      this.list = measured('logs-suggestions', () => this.index.update(this.rows))
      this.stale = false
    }
    return this.list
  }
}

export interface StatusBadge {
  label: string
  variant: 'default' | 'warning' | 'accent' | 'info' | 'success' | 'error'
}

const STATUS: Record<string, StatusBadge> = {
  discovered: { label: 'Discovered', variant: 'default' },
  processing: { label: 'Processing', variant: 'warning' },
  parsed: { label: 'Parsed', variant: 'accent' },
  upload_queued: { label: 'Upload Queued', variant: 'info' },
  uploaded: { label: 'Uploaded', variant: 'success' },
  server_only: { label: 'Server Only', variant: 'info' },
  failed: { label: 'Failed', variant: 'error' },
}

/** The badge of a status; an unknown one shows as itself. */
export function statusBadge(status: string | null | undefined): StatusBadge {
  return STATUS[status ?? ''] ?? { label: status ?? '', variant: 'default' }
}

/** The Result column's failure figure: health left with two decimals, when a finite number other than 0. */
export function healthText(percent: number | null | undefined): string | null {
  return typeof percent === 'number' && Number.isFinite(percent) && percent !== 0 ? `${percent.toFixed(2)}%` : null
}
