import { findEncounter, modeById, professionLabel } from '../game'
import type { StoredLocalLog } from '../logs/types'

export const RECENT_LOGS_QUERY = {
  params: { sortBy: 'startTimeUnix', sortDesc: true, limit: 10, offset: 0 },
  useSavedFilters: false,
} as const

/** The encounter's name, else the file name of its path, else "Unknown log". */
export function recentLogName(log: Pick<StoredLocalLog, 'logId' | 'path'>): string {
  const encounter = log.logId === null || log.logId === undefined ? undefined : findEncounter(log.logId)
  if (encounter?.name) return encounter.name
  const last = typeof log.path === 'string' ? log.path.split('/').pop() : ''
  return last || 'Unknown log'
}

export type RecentLogResult = { kind: 'success' } | { kind: 'health'; text: string } | null

/** What the result column shows: nothing without a health figure. */
export function recentLogResult(log: Pick<StoredLocalLog, 'success' | 'encounterHealthPercent'>): RecentLogResult {
  const health = log.encounterHealthPercent
  if (typeof health !== 'number' || !Number.isFinite(health)) return null
  if (log.success === true) return { kind: 'success' }
  return { kind: 'health', text: `${Math.round(health)}%` }
}

export function recentLogMode(log: Pick<StoredLocalLog, 'difficultyId'>): { acronym: string; className: string } {
  const mode = modeById(log.difficultyId ?? 0) ?? modeById(0)!
  return { acronym: mode.acronym, className: mode.styleKey }
}

/** The profession's name for the log's icon, or null for the generic log icon. */
export function recentLogProfession(log: Pick<StoredLocalLog, 'professionId'>): string | null {
  return professionLabel(log.professionId)
}

export function isUploadedLog(log: Pick<StoredLocalLog, 'isUploaded' | 'status'>): boolean {
  return log.isUploaded === true || log.status === 'uploaded' || log.status === 'server_only'
}

export function recentLogDate(startTimeUnix: number | null | undefined, locale: string): string {
  if (typeof startTimeUnix !== 'number' || !Number.isFinite(startTimeUnix) || startTimeUnix === 0) return ''
  return new Date(startTimeUnix * 1000).toLocaleString(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
}
