/**
 * The longest delay a timer takes as it is: WebKit (like every browser) runs
 * a longer setTimeout at once, which would reload the active tags in a loop.
 */
export const MAX_TIMER_DELAY = 2 ** 31 - 1

export interface TimerApi {
  setTimeout: (run: () => void, ms: number) => ReturnType<typeof setTimeout>
  clearTimeout: (handle: ReturnType<typeof setTimeout>) => void
  now: () => number
}

export const realTimers: TimerApi = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle),
  now: () => Date.now(),
}

/** Runs `run` at the moment `at` (ms since 1970), however far off, in steps a timer takes; returns the cancel. */
export function runAt(at: number, run: () => void, timers: TimerApi = realTimers): () => void {
  let handle: ReturnType<typeof setTimeout> | undefined
  let cancelled = false
  const arm = () => {
    if (cancelled) return
    const wait = at - timers.now()
    if (wait > MAX_TIMER_DELAY) {
      handle = timers.setTimeout(arm, MAX_TIMER_DELAY)
    } else {
      handle = timers.setTimeout(run, Math.max(0, wait))
    }
  }
  arm()
  return () => {
    cancelled = true
    if (handle !== undefined) timers.clearTimeout(handle)
  }
}
