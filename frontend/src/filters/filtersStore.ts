import { create } from 'zustand'

export type DateMode = 'single' | 'range' | 'multiple'
export type ResultFilter = 'success' | 'fail'

/** The filter record shared by the logs and summary pages; an absent field is no restriction. */
export interface LogFilters {
  query?: string
  dateMode?: DateMode
  dateFrom?: string
  dateTo?: string
  dates?: string[]
  /** Encounter ids as decimal text. */
  bosses?: string[]
  /** Mode slugs joined with ",". */
  modes?: string
  /** A profession slug. */
  profession?: string
  /** The patchId of a patch era. */
  patch?: number
  result?: ResultFilter[]
  status?: string
  /** A tagId. */
  tag?: string
  /** groupId values as decimal text. */
  groups?: string[]
}

interface FiltersState {
  filters: LogFilters
  setFilters: (filters: LogFilters) => void
  /** Merges `changes` into the record; a field given as undefined is removed. */
  updateFilters: (changes: Partial<LogFilters>) => void
  clearFilters: () => void
}

function withoutAbsent(filters: LogFilters): LogFilters {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(filters)) if (value !== undefined) out[key] = value
  return out as LogFilters
}

/** Lives in memory only: a filter set on one log page holds on the others until the window reloads. */
export const useFiltersStore = create<FiltersState>((set) => ({
  filters: {},
  setFilters: (filters) => set({ filters: withoutAbsent(filters) }),
  updateFilters: (changes) => set((state) => ({ filters: withoutAbsent({ ...state.filters, ...changes }) })),
  clearFilters: () => set({ filters: {} }),
}))
