import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'

export const THEMES = [
  { value: 'brenk-dark', label: 'Dark' },
  { value: 'brenk-light', label: 'Light' },
] as const
export type ThemeName = (typeof THEMES)[number]['value']
export const DEFAULT_THEME: ThemeName = 'brenk-dark'
export const THEME_STORAGE_KEY = 'theme'

export function isThemeName(value: unknown): value is ThemeName {
  return THEMES.some((theme) => theme.value === value)
}

/** The stored theme; anything but the two names (or no storage) gives the dark theme. */
export function storedTheme(): ThemeName {
  try {
    const value = window.localStorage.getItem(THEME_STORAGE_KEY)
    return isThemeName(value) ? value : DEFAULT_THEME
  } catch {
    return DEFAULT_THEME
  }
}

export function applyTheme(theme: ThemeName): void {
  // No document when the build draws the shell (see shell/prerender.tsx).
  if (typeof document === 'undefined') return
  document.documentElement.setAttribute('data-theme', theme)
}

interface ThemeContextValue {
  theme: ThemeName
  setTheme: (theme: ThemeName) => void
}

const ThemeContext = createContext<ThemeContextValue | null>(null)

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeName>(() => {
    const initial = storedTheme()
    applyTheme(initial)
    return initial
  })
  useEffect(() => applyTheme(theme), [theme])
  const setTheme = useCallback((next: ThemeName) => {
    applyTheme(next)
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, next)
    } catch {
      // Storage may be unavailable; the choice still holds for this page.
    }
    setThemeState(next)
  }, [])
  const value = useMemo(() => ({ theme, setTheme }), [theme, setTheme])
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext)
  if (!value) throw new Error('useTheme needs a ThemeProvider')
  return value
}

export function ThemeSelector() {
  const { theme, setTheme } = useTheme()
  return (
    <label className="flex flex-col gap-1">
      <span className="font-medium">Theme</span>
      <select
        className="select select-sm w-56"
        value={theme}
        aria-label="Theme"
        onChange={(event) => {
          if (isThemeName(event.target.value)) setTheme(event.target.value)
        }}
      >
        {THEMES.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <span className="text-sm opacity-70">Customize the look of the application.</span>
    </label>
  )
}
