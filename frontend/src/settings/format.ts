import { numberFormat } from '../locale/formats'

const BYTE_UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte', 'petabyte'] as const

/**
 * A byte count in the locale's short units. Each step is 1024 although the
 * unit names are the locale's decimal ones ("kB", "MB"), as users know them.
 */
export function formatBytes(bytes: unknown, locale: string): string {
  if (typeof bytes !== 'number' || Number.isNaN(bytes)) return ''
  if (bytes === 0) return '0 B'
  let value = Math.abs(bytes)
  let step = 0
  while (value >= 1024 && step < BYTE_UNITS.length - 1) {
    value /= 1024
    step += 1
  }
  const rounded = Number((Math.sign(bytes) * value).toPrecision(3))
  return numberFormat(locale, {
    style: 'unit',
    unit: BYTE_UNITS[step],
    unitDisplay: 'short',
    maximumSignificantDigits: 3,
  }).format(rounded)
}

/** The thread count the slider shows: a finite stored number held within 1 and `max`, else 2. */
export function readThreads(stored: unknown, max: number): number {
  const value = typeof stored === 'number' && Number.isFinite(stored) ? stored : 2
  return Math.min(Math.max(value, 1), Math.max(max, 1))
}

/** What "Custom too short" stores for a typed value: a whole number of at least 0. */
export function customTooShortValue(typed: number): number {
  if (!Number.isFinite(typed)) return 0
  return Math.max(0, Math.round(typed))
}

/** "{n} {word}" with an "s" unless n is 1, n in the locale's number format. */
export function counted(n: number, word: string, locale?: string): string {
  return `${numberFormat(locale).format(n)} ${word}${n === 1 ? '' : 's'}`
}

export const API_KEY_REFRESH_COOLDOWN_S = 300

/**
 * Whole minutes left before a key may be refreshed again, or 0 when it may:
 * a key never refreshed, or refreshed more than 300 s ago.
 */
export function refreshCooldownMinutes(lastRefreshedAt: string | null | undefined, nowMs: number): number {
  if (!lastRefreshedAt) return 0
  const at = Date.parse(lastRefreshedAt)
  if (Number.isNaN(at)) return 0
  const leftMs = at + API_KEY_REFRESH_COOLDOWN_S * 1000 - nowMs
  return leftMs > 0 ? Math.ceil(leftMs / 60_000) : 0
}

/** A stored value read as a switch whose missing or odd value is off. */
export const asBool = (value: unknown): boolean => value === true

/** Ready for parsing: at least one scan directory and a cache directory that is not blank. */
export function directoriesReady(scanDirectories: unknown, cacheDirectory: unknown): boolean {
  return (
    Array.isArray(scanDirectories) &&
    scanDirectories.length > 0 &&
    typeof cacheDirectory === 'string' &&
    cacheDirectory.trim() !== ''
  )
}

/** `existing` followed by the chosen folders not already listed, each once. */
export function addDirectories(existing: string[], chosen: string[]): string[] {
  return [...new Set([...existing, ...chosen])]
}

/** The last component of a path written with "/" or "\". */
export function lastPathComponent(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1] ?? path
}
