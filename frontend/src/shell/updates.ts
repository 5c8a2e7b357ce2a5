import { useSyncExternalStore } from 'react'
import { invoke, listen, updaterErrorText } from '../bridge'
import { toast } from '../ui/toast'

export type UpdatePhase =
  | 'idle'
  | 'checking'
  | 'available'
  | 'aur-available'
  | 'up-to-date'
  | 'downloading'
  | 'downloaded'
  | 'installing'
  | 'error'

export interface UpdateInfo {
  version?: string
  currentVersion?: string
  body?: string | null
  date?: string | null
}

export interface UpdateProgress {
  downloadedBytes: number
  totalBytes: number | null
  percent: number
}

export interface UpdateState {
  phase: UpdatePhase
  info: UpdateInfo | null
  progress: UpdateProgress | null
  error: string | null
  lastCheckSource: 'startup' | 'manual' | null
}

const initial: UpdateState = { phase: 'idle', info: null, progress: null, error: null, lastCheckSource: null }
let state: UpdateState = initial
const subscribers = new Set<() => void>()

function setState(next: Partial<UpdateState>) {
  state = { ...state, ...next }
  for (const subscriber of subscribers) subscriber()
}

export function getUpdateState(): UpdateState {
  return state
}

export function subscribeUpdates(subscriber: () => void): () => void {
  subscribers.add(subscriber)
  return () => subscribers.delete(subscriber)
}

export function useUpdateState(): UpdateState {
  return useSyncExternalStore(subscribeUpdates, getUpdateState)
}

/** For tests: back to the state of a fresh page. */
export function resetUpdateState() {
  state = initial
  handlersRegistered = false
}

function readInfo(value: unknown): UpdateInfo | null {
  return value && typeof value === 'object' ? (value as UpdateInfo) : null
}

function readProgress(value: unknown): UpdateProgress {
  const raw = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null)
  return { downloadedBytes: num(raw.downloadedBytes) ?? 0, totalBytes: num(raw.totalBytes), percent: num(raw.percent) ?? 0 }
}

/** One `updates:status` payload applied to the state. */
export function applyUpdateStatus(payload: unknown) {
  const raw = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>
  const info = readInfo(raw.info)
  const message = typeof raw.message === 'string' && raw.message ? raw.message : null
  switch (raw.status) {
    case 'checking':
      return setState({ phase: 'checking', error: null, progress: null })
    case 'available':
      return setState({ phase: 'available', info })
    case 'aur-available':
      return setState({ phase: 'aur-available', info, error: message })
    case 'not-available':
      return setState({ phase: 'up-to-date', info: null })
    case 'downloading':
      return setState({
        phase: 'downloading',
        info: info ?? state.info,
        progress: state.progress ?? { downloadedBytes: 0, totalBytes: null, percent: 0 },
      })
    case 'downloaded':
      return setState({
        phase: 'downloaded',
        progress: { ...(state.progress ?? { downloadedBytes: 0, totalBytes: null }), percent: 100 },
      })
    case 'installing':
      return setState({ phase: 'installing' })
    case 'error':
      return setState({ phase: 'error', error: message ?? 'Failed to update the application.' })
  }
}

export function applyUpdateProgress(payload: unknown) {
  setState({ phase: 'downloading', progress: readProgress(payload) })
}

let handlersRegistered = false

/** Registers the two update event handlers, once per page. */
export function registerUpdateHandlers() {
  if (handlersRegistered) return
  handlersRegistered = true
  listen('updates:status', (event) => applyUpdateStatus(event.payload)).catch(() => {})
  listen('updates:progress', (event) => applyUpdateProgress(event.payload)).catch(() => {})
}

/** Asks the core for an update; a manual check says so when there is none. Failures go back to the caller. */
export async function checkForUpdates(source: 'startup' | 'manual'): Promise<void> {
  setState({ lastCheckSource: source })
  try {
    const found = await invoke<UpdateInfo | null>('updates_check')
    if (found == null && source === 'manual') toast.info('Brenk is already up to date.')
  } catch (error) {
    const text = updaterErrorText(error, 'Failed to check for updates.')
    setState({ phase: 'error', error: text })
    toast.error(text)
    throw error
  }
}

export async function downloadUpdate(): Promise<void> {
  try {
    await invoke('updates_download')
  } catch (error) {
    const text = updaterErrorText(error, 'Failed to download the update.')
    setState({ phase: 'error', error: text })
    toast.error(text)
  }
}

export async function installUpdate(): Promise<void> {
  try {
    await invoke('updates_install')
  } catch (error) {
    const text = updaterErrorText(error, 'Failed to install the update.')
    setState({ phase: 'error', error: text })
    toast.error(text)
  }
}

/** The key that identifies what the update notice shows, or null when it shows nothing. */
export function noticeKey(s: UpdateState): string | null {
  if (s.phase === 'available' || s.phase === 'downloaded' || s.phase === 'downloading') {
    return `${s.phase}:${s.info?.version ?? 'unknown'}`
  }
  if (s.phase === 'error' && s.error) return `error:${s.error}`
  return null
}
