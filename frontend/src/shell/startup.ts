import { invoke } from '../bridge'
import { getSetting } from '../settings/settings'
import { checkForUpdates, registerUpdateHandlers } from './updates'

export const HOURLY_MS = 3_600_000

let updatesStarted = false
let parserTimer: ReturnType<typeof setInterval> | null = null

/** For tests: a fresh page. */
export function resetStartup() {
  updatesStarted = false
  if (parserTimer !== null) clearInterval(parserTimer)
  parserTimer = null
}

/** Starts the engine when the user wants automatic processing and it is not running yet. */
export async function startEngineIfWanted(stillShown: () => boolean): Promise<void> {
  try {
    const auto = await getSetting('autoProcess')
    if (!auto || !stillShown()) return
    const status = await invoke<{ isRunning?: boolean }>('engine_get_status')
    if (status?.isRunning || !stillShown()) return
    await invoke('engine_start')
  } catch {
    // Start-up duties stay silent; the sidebar shows the engine's state.
  }
}

/** The update handlers, one start-up check and an hourly check: once per page. */
export function startUpdateChecks(): void {
  if (updatesStarted) return
  updatesStarted = true
  registerUpdateHandlers()
  void checkForUpdates('startup').catch(() => {})
  setInterval(() => void checkForUpdates('startup').catch(() => {}), HOURLY_MS)
}

/** Installs the parser or brings it up to date, then keeps it current every hour. */
export async function keepParserCurrent(): Promise<void> {
  try {
    const info = await invoke<{ installed?: boolean }>('ei_get_info')
    if (info?.installed) await invoke('ei_auto_update')
    else await invoke('ei_download_install', { isUpdate: false })
  } catch {
    return
  }
  if (parserTimer !== null) return
  parserTimer = setInterval(() => void invoke('ei_auto_update').catch(() => {}), HOURLY_MS)
}

let dutiesRan = false

/** The layout's start-up duties, in their order, once per page. */
export function runStartupDuties(stillShown: () => boolean): void {
  if (dutiesRan) return
  dutiesRan = true
  void startEngineIfWanted(stillShown)
  startUpdateChecks()
  void keepParserCurrent()
}

export function resetStartupDuties() {
  dutiesRan = false
  resetStartup()
}
