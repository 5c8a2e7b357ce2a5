import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'
import { Direction } from 'radix-ui'
import { getSetting, setSetting } from '../settings/settings'
import { LOCALE_LABELS, LOCALE_STORAGE_KEY, localeOptionLabel, resolvePreference, resolveLocale, type LocaleCode } from './locale'

interface LocaleContextValue {
  locale: LocaleCode
  preference: string
  setPreference: (preference: string) => void
}

const LocaleContext = createContext<LocaleContextValue | null>(null)

function systemLanguages(): readonly string[] {
  return navigator.languages?.length ? navigator.languages : [navigator.language]
}

function storedPreference(): string {
  try {
    return window.localStorage.getItem(LOCALE_STORAGE_KEY) || 'system'
  } catch {
    return 'system'
  }
}

export function LocaleProvider({ children }: { children: ReactNode }) {
  const [preference, setPreferenceState] = useState('system')
  const [locale, setLocale] = useState<LocaleCode>(() => resolvePreference('system', systemLanguages()))

  useEffect(() => {
    let shown = true
    getSetting('locale').then(
      (value) => {
        if (!shown) return
        if (typeof value === 'string') {
          setPreferenceState(value)
          setLocale(resolvePreference(value, systemLanguages()))
        } else {
          // A missing (or non-text) value is the fall-back locale, not the system's.
          setLocale(resolveLocale(null))
        }
      },
      () => {
        if (!shown) return
        const fallback = storedPreference()
        setPreferenceState(fallback)
        setLocale(resolvePreference(fallback, systemLanguages()))
      },
    )
    return () => {
      shown = false
    }
  }, [])

  useEffect(() => {
    document.documentElement.lang = locale
  }, [locale])

  const setPreference = useCallback((next: string) => {
    setPreferenceState(next)
    setLocale(resolvePreference(next, systemLanguages()))
    setSetting('locale', next).catch(() => {})
  }, [])

  const value = useMemo(() => ({ locale, preference, setPreference }), [locale, preference, setPreference])
  return (
    <LocaleContext.Provider value={value}>
      <Direction.Provider dir="ltr">{children}</Direction.Provider>
    </LocaleContext.Provider>
  )
}

export function useLocale(): LocaleContextValue {
  const value = useContext(LocaleContext)
  if (!value) throw new Error('useLocale needs a LocaleProvider')
  return value
}

export function LocaleSelector() {
  const { preference, setPreference } = useLocale()
  return (
    <label className="flex flex-col gap-1">
      <span className="font-medium">Locale</span>
      <select
        className="select select-sm w-80"
        aria-label="Locale selector"
        value={preference}
        onChange={(event) => setPreference(event.target.value)}
      >
        {LOCALE_LABELS.map((option) => (
          <option key={option.value} value={option.value}>
            {localeOptionLabel(option.value, option.label)}
          </option>
        ))}
      </select>
      <span className="text-sm opacity-70">
        Set regional settings for the application. This affects how dates, numbers, and other locale-sensitive
        information are displayed. (Not all values have been updated )
      </span>
    </label>
  )
}
