import { format, isValid, parse, subDays } from 'date-fns'
import type { DateMode, LogFilters } from './filtersStore'

export const DAY_FORMAT = 'yyyy-MM-dd'

/** A day of the local calendar as "yyyy-MM-dd". */
export function dayText(day: Date): string {
  return format(day, DAY_FORMAT)
}

/** The local day a stored text names; null for an unparsable text. */
export function parseDay(text: string | undefined): Date | null {
  if (!text) return null
  const day = parse(text, DAY_FORMAT, new Date())
  return isValid(day) && dayText(day) === text ? day : null
}

/** The fields a switch of the date segment writes: the mode, every stored day removed. */
export function dateModeChange(mode: DateMode): Partial<LogFilters> {
  return { dateMode: mode, dateFrom: undefined, dateTo: undefined, dates: undefined }
}

/** The fields picking days writes in each mode. */
export function datePick(mode: DateMode, picked: { single?: Date; range?: { from?: Date; to?: Date }; multiple?: readonly Date[] }): Partial<LogFilters> {
  if (mode === 'multiple') {
    const days = (picked.multiple ?? []).map(dayText)
    return { dates: days.length > 0 ? days : undefined, dateFrom: undefined, dateTo: undefined }
  }
  if (mode === 'single') {
    return { dateFrom: picked.single ? dayText(picked.single) : undefined, dateTo: undefined, dates: undefined }
  }
  return {
    dateFrom: picked.range?.from ? dayText(picked.range.from) : undefined,
    dateTo: picked.range?.to ? dayText(picked.range.to) : undefined,
    dates: undefined,
  }
}

export const DATE_PRESETS: Array<{ label: string; days: number }> = [
  { label: 'Last 7 days', days: 7 },
  { label: 'Last 14 days', days: 14 },
  { label: 'Last 30 days', days: 30 },
]

/** A preset's range: today minus (days − 1) to today, both ends included. */
export function presetRange(days: number, today: Date = new Date()): Partial<LogFilters> {
  return { dateMode: 'range', dateFrom: dayText(subDays(today, days - 1)), dateTo: dayText(today), dates: undefined }
}

/** The selected mode slugs of a stored mode text: split on ",", trimmed, known slugs only. */
export function selectedModes(modes: string | undefined): string[] {
  const known = ['em', 'nm', 'cm', 'lm', 'qp']
  return (modes ?? '').split(',').map((m) => m.trim()).filter((m) => known.includes(m))
}
