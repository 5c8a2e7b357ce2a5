import { create } from 'zustand'

export interface EngineStatus {
  isRunning: boolean
  threads: number
  pending: number
  uploadQueued: number
  processing: number
  parsed: number
  uploaded: number
  failed: number
  sessionProcessed: number
  sessionFailed: number
  activePaths: string[]
  isScanning: boolean
  scanProgress: number | null
  processBacklog: boolean
}

export interface EiUpdateStatus {
  isUpdating: boolean
  message: string
  progress: number
}

export interface LocalCacheStats {
  eiJsonCount: number
  eiJsonBytes: number
  htmlCount: number
  htmlBytes: number
  dbBytes: number
}

export const INITIAL_ENGINE_STATUS: EngineStatus = {
  isRunning: false,
  threads: 0,
  pending: 0,
  uploadQueued: 0,
  processing: 0,
  parsed: 0,
  uploaded: 0,
  failed: 0,
  sessionProcessed: 0,
  sessionFailed: 0,
  activePaths: [],
  isScanning: false,
  scanProgress: null,
  processBacklog: false,
}

/**
 * An engine status as the core sent it, with every field the views read in
 * its type: an odd payload falls back field by field to the start values.
 */
export function readEngineStatus(payload: unknown): EngineStatus {
  if (!payload || typeof payload !== 'object') return INITIAL_ENGINE_STATUS
  const raw = payload as Record<string, unknown>
  const out = { ...INITIAL_ENGINE_STATUS } as Record<string, unknown>
  for (const [key, start] of Object.entries(INITIAL_ENGINE_STATUS)) {
    const value = raw[key]
    if (key === 'activePaths') {
      out[key] = Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : []
    } else if (key === 'scanProgress') {
      out[key] = typeof value === 'number' && Number.isFinite(value) ? value : null
    } else if (typeof start === 'boolean') {
      out[key] = value === true
    } else if (typeof value === 'number' && Number.isFinite(value)) {
      out[key] = value
    }
  }
  return out as unknown as EngineStatus
}

/** The parser-update line of the sidebar, from an `ei:download-progress` payload. */
export function readEiProgress(payload: unknown): EiUpdateStatus {
  const raw = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>
  return {
    isUpdating: raw.stage !== 'complete',
    message: typeof raw.message === 'string' ? raw.message : '',
    progress: typeof raw.progress === 'number' && Number.isFinite(raw.progress) ? raw.progress : 0,
  }
}

interface EngineStore {
  engineStatus: EngineStatus
  eiUpdateStatus: EiUpdateStatus
  logCacheStats: LocalCacheStats | null
  setEngineStatus: (status: EngineStatus) => void
  setEiUpdateStatus: (status: EiUpdateStatus) => void
  setLogCacheStats: (stats: LocalCacheStats | null) => void
}

export const useEngineStore = create<EngineStore>((set) => ({
  engineStatus: INITIAL_ENGINE_STATUS,
  eiUpdateStatus: { isUpdating: false, message: '', progress: 0 },
  logCacheStats: null,
  setEngineStatus: (engineStatus) => set({ engineStatus }),
  setEiUpdateStatus: (eiUpdateStatus) => set({ eiUpdateStatus }),
  setLogCacheStats: (logCacheStats) => set({ logCacheStats }),
}))
