import { useEffect, useRef, useState } from 'react'
import { getSetting, setSetting } from '../settings/settings'

export type Density = 'xs' | 'sm' | 'md' | 'lg'
export const DENSITIES: Density[] = ['xs', 'sm', 'md', 'lg']
export const DENSITY_PADDING: Record<Density, string> = {
  xs: 'px-2 py-0',
  sm: 'px-2 py-1',
  md: 'px-3 py-2',
  lg: 'px-4 py-3',
}
/** The padding on each side of a cell in `DENSITY_PADDING`, in rem. */
export const DENSITY_PADDING_X_REM: Record<Density, number> = { xs: 0.5, sm: 0.5, md: 0.75, lg: 1 }

export interface TableLayout {
  density: Density
  columnVisibility: Record<string, boolean>
}

/** The parts of a stored layout that can be used; anything else is left at its default. */
export function readStoredLayout(value: unknown): Partial<TableLayout> {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {}
  const raw = value as Record<string, unknown>
  const out: Partial<TableLayout> = {}
  if (typeof raw.density === 'string' && (DENSITIES as string[]).includes(raw.density)) out.density = raw.density as Density
  if (raw.columnVisibility && typeof raw.columnVisibility === 'object' && !Array.isArray(raw.columnVisibility)) {
    const visibility: Record<string, boolean> = {}
    for (const [id, shown] of Object.entries(raw.columnVisibility as Record<string, unknown>)) {
      if (typeof shown === 'boolean') visibility[id] = shown
    }
    out.columnVisibility = visibility
  }
  return out
}

/**
 * A table's density and column visibility, kept in `tableSettings.<key>`:
 * read once on mount, then written back after the read has finished and on
 * every change. Without a key it is held in memory only.
 */
export function useTableLayout(settingsKey: string | undefined) {
  const [density, setDensity] = useState<Density>('md')
  const [columnVisibility, setColumnVisibility] = useState<Record<string, boolean>>({})
  const [loaded, setLoaded] = useState(!settingsKey)
  const key = settingsKey ? `tableSettings.${settingsKey}` : null
  const lastWritten = useRef<string | null>(null)

  useEffect(() => {
    if (!key) return
    let shown = true
    setLoaded(false)
    getSetting(key)
      .then((value) => {
        if (!shown) return
        const stored = readStoredLayout(value)
        if (stored.density) setDensity(stored.density)
        if (stored.columnVisibility) setColumnVisibility(stored.columnVisibility)
      })
      .catch(() => {})
      .finally(() => shown && setLoaded(true))
    return () => {
      shown = false
    }
  }, [key])

  useEffect(() => {
    if (!key || !loaded) return
    const layout: TableLayout = { density, columnVisibility }
    const text = JSON.stringify(layout)
    if (text === lastWritten.current) return
    lastWritten.current = text
    setSetting(key, layout).catch(() => {})
  }, [key, loaded, density, columnVisibility])

  return { density, setDensity, columnVisibility, setColumnVisibility, loaded }
}
