import { useSyncExternalStore } from 'react'

// One clock for the news page, looked at every 15 s. Only the parts that show
// a time follow it, each drawn again only when what it reads moves on.
const PERIOD_MS = 15_000
let now = Date.now()
let timer: number | undefined
const listeners = new Set<() => void>()

function subscribe(listener: () => void) {
  listeners.add(listener)
  if (timer === undefined) {
    now = Date.now()
    timer = window.setInterval(() => {
      now = Date.now()
      for (const l of listeners) l()
    }, PERIOD_MS)
  }
  return () => {
    listeners.delete(listener)
    if (listeners.size === 0) {
      window.clearInterval(timer)
      timer = undefined
    }
  }
}

/** The clock's time, moved on every 15 s. */
export function useNow(): number {
  return useSyncExternalStore(subscribe, () => now)
}

/** The clock's minute: its holder draws again once a minute, not at each look. */
export function useMinute(): number {
  return useSyncExternalStore(subscribe, () => Math.floor(now / 60_000))
}
