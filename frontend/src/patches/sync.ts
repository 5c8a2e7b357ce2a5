import { dateFormat } from '../locale/formats'
import type { PatchRow } from './patches'

export interface PatchSyncStatus {
  lastSyncedAt: number | null
  cooldownEndsAt: number | null
  lastError: string | null
  inProgress: boolean
}

export interface PatchForm {
  name: string
  notesUrl: string
  description: string
  /** yyyy-mm-dd */
  fromDate: string
  untilDate: string
}

export const EMPTY_FORM: PatchForm = { name: '', notesUrl: '', description: '', fromDate: '', untilDate: '' }

/** A local date and time with short month, day, year, two-digit hour and minute. */
export function formatMoment(unixSeconds: number, locale: string): string {
  return dateFormat(locale, { month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' }).format(
    new Date(unixSeconds * 1000),
  )
}

/** An era boundary (a UTC midnight) as its calendar date in the locale. */
export function formatEraDate(unixSeconds: number, locale: string): string {
  return dateFormat(locale, { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' }).format(
    new Date(unixSeconds * 1000),
  )
}

/** Why synchronising is held back now, or null when it may run. */
export function holdText(status: PatchSyncStatus | null, nowSeconds: number, locale: string): string | null {
  if (!status) return null
  if (status.inProgress) return 'Sync in progress'
  if (status.cooldownEndsAt !== null && status.cooldownEndsAt > nowSeconds) {
    return `Available again at ${formatMoment(status.cooldownEndsAt, locale)}`
  }
  return null
}

/** The panel's title: when the list was last synchronised, and any hold. */
export function syncTitle(status: PatchSyncStatus | null, nowSeconds: number, locale: string): string {
  const last = status?.lastSyncedAt != null ? formatMoment(status.lastSyncedAt, locale) : 'Never'
  const hold = holdText(status, nowSeconds, locale)
  return `Last synced: ${last}${hold ? ` - ${hold}` : ''}`
}

/** A UTC midnight as "yyyy-mm-dd". */
export function isoDay(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toISOString().slice(0, 10)
}

/** "yyyy-mm-dd" as the unix seconds of its UTC midnight, or null when it is no real date. */
export function dayToUnix(day: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day)
  if (!match) return null
  const ms = Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]))
  return isoDay(ms / 1000) === day ? ms / 1000 : null
}

export function formFromRow(row: PatchRow): PatchForm {
  return {
    name: row.name,
    notesUrl: row.notesUrl ?? '',
    description: row.description ?? '',
    fromDate: isoDay(row.fromDate),
    untilDate: isoDay(row.untilDate),
  }
}

const orNull = (text: string) => (text.trim() === '' ? null : text.trim())

/** The edit payload, or the form error. */
export function editPayload(form: PatchForm): { payload: { name: string; notesUrl: string | null; description: string | null } } | { error: string } {
  if (form.name.trim() === '') return { error: 'Name is required' }
  return { payload: { name: form.name.trim(), notesUrl: orNull(form.notesUrl), description: orNull(form.description) } }
}

/** The add payload, or the first form error in the order the form checks them. */
export function addPayload(
  form: PatchForm,
):
  | { payload: { name: string; fromDate: number; untilDate: number; notesUrl: string | null; description: string | null } }
  | { error: string } {
  if (form.name.trim() === '') return { error: 'Name is required' }
  const from = dayToUnix(form.fromDate)
  const until = dayToUnix(form.untilDate)
  if (from === null || until === null) return { error: 'From and until dates are required' }
  if (from >= until) return { error: 'From date must be before until date' }
  return { payload: { name: form.name.trim(), fromDate: from, untilDate: until, notesUrl: orNull(form.notesUrl), description: orNull(form.description) } }
}
