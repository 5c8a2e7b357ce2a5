export const LOCALE_CODES = ['en-US', 'en-GB', 'de-DE', 'es-ES', 'fr-FR', 'it-IT', 'pt-PT'] as const
export type LocaleCode = (typeof LOCALE_CODES)[number]
export const FALLBACK_LOCALE: LocaleCode = 'en-GB'
export const LOCALE_STORAGE_KEY = 'app_locale_preference'

export const LOCALE_LABELS: Array<{ value: string; label: string }> = [
  { value: 'system', label: 'System Default' },
  { value: 'en-US', label: 'English (US)' },
  { value: 'en-GB', label: 'English (GB)' },
  { value: 'de-DE', label: 'Deutsch' },
  { value: 'es-ES', label: 'Español' },
  { value: 'fr-FR', label: 'Français' },
  { value: 'it-IT', label: 'Italiano' },
  { value: 'pt-PT', label: 'Português (PT)' },
]

/** A stored or system locale value resolved to one of the supported codes. */
export function resolveLocale(value: string | null | undefined): LocaleCode {
  if (!value) return FALLBACK_LOCALE
  const exact = LOCALE_CODES.find((code) => code.toLowerCase() === value.toLowerCase())
  if (exact) return exact
  const language = value.split('-')[0].toLowerCase()
  const sameLanguage = LOCALE_CODES.find((code) => code.startsWith(`${language}-`))
  return sameLanguage ?? FALLBACK_LOCALE
}

/** The locale a preference stands for: "system" follows the web view's first language. */
export function resolvePreference(preference: string, systemLanguages: readonly string[]): LocaleCode {
  if (preference === 'system') return resolveLocale(systemLanguages[0])
  return resolveLocale(preference)
}

/** The live sample of a locale in the selector: a fixed date and number in its format. */
export function localeSample(locale: string): string {
  const date = new Intl.DateTimeFormat(locale, { dateStyle: 'short', timeZone: 'UTC' }).format(
    new Date(Date.UTC(2026, 4, 16, 13, 45)),
  )
  const number = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(123456.78)
  return `${date} · ${number}`
}

export function localeOptionLabel(value: string, label: string): string {
  return value === 'system' ? label : `${label} - ${localeSample(value)}`
}
