import { useEffect, useRef } from 'react'
import { listen, type UnlistenFn } from '../bridge'
import { readEngineStatus } from './engineStore'

/**
 * Runs a view's refresh so that refreshes never pile up: one runs at a time
 * and at most one more waits behind it, however many requests arrive (a bulk
 * deletion asks once per log). Each run gets a sequence number; `isLatest`
 * tells a view whether an answer belongs to its latest request.
 */
export class RefreshRunner {
  private running = false
  private queued = false
  private sequence = 0
  private stopped = false
  private readonly run: (sequence: number) => Promise<unknown>

  constructor(run: (sequence: number) => Promise<unknown>) {
    this.run = run
  }

  request(): void {
    if (this.stopped) return
    if (this.running) {
      this.queued = true
      return
    }
    void this.start()
  }

  isLatest(sequence: number): boolean {
    return sequence === this.sequence
  }

  stop(): void {
    this.stopped = true
    this.queued = false
  }

  private async start(): Promise<void> {
    this.running = true
    try {
      do {
        this.queued = false
        const sequence = ++this.sequence
        try {
          await this.run(sequence)
        } catch {
          // A failed refresh shows in the view; the next request tries again.
        }
      } while (this.queued && !this.stopped)
    } finally {
      this.running = false
    }
  }
}

export type LiveView = 'list' | 'summary' | 'dashboard'

export const POLL_MS = 5000
export const ROW_EVENTS_PER_REFRESH = 10

export interface LiveTimers {
  setTimeout: (run: () => void, ms: number) => unknown
  clearTimeout: (handle: unknown) => void
  setInterval: (run: () => void, ms: number) => unknown
  clearInterval: (handle: unknown) => void
}

const browserTimers: LiveTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
}

/**
 * How a view of stored logs follows the core's events:
 * - list: polls every 5 s while logs are processing; every 10th row update
 *   refreshes 5 s later unless one is pending; a refresh request refreshes at once.
 * - summary: polls as the list; every 10th row update and every request refresh at once.
 * - dashboard: each row update refreshes 5 s later unless one is pending; a request at once.
 */
export class LivePolicy {
  private rowEvents = 0
  private pending: unknown = null
  private poll: unknown = null
  private readonly view: LiveView
  private readonly refresh: () => void
  private readonly timers: LiveTimers

  constructor(view: LiveView, refresh: () => void, timers: LiveTimers = browserTimers) {
    this.view = view
    this.refresh = refresh
    this.timers = timers
  }

  onEngineStatus(payload: unknown): void {
    if (this.view === 'dashboard') return
    const processing = readEngineStatus(payload).processing
    if (processing > 0 && this.poll === null) {
      this.poll = this.timers.setInterval(this.refresh, POLL_MS)
    } else if (processing === 0 && this.poll !== null) {
      this.timers.clearInterval(this.poll)
      this.poll = null
      // The last logs finished since the last tick: without this refresh a
      // parse shorter than the polling interval would never be shown.
      this.refresh()
    }
  }

  onRowUpdated(): void {
    if (this.view === 'dashboard') return this.later()
    this.rowEvents += 1
    if (this.rowEvents % ROW_EVENTS_PER_REFRESH !== 0) return
    if (this.view === 'summary') this.refresh()
    else this.later()
  }

  onRefreshRequested(): void {
    this.rowEvents = 0
    this.cancelPending()
    this.refresh()
  }

  dispose(): void {
    this.cancelPending()
    if (this.poll !== null) this.timers.clearInterval(this.poll)
    this.poll = null
  }

  private later(): void {
    if (this.pending !== null) return
    this.pending = this.timers.setTimeout(() => {
      this.pending = null
      this.refresh()
    }, POLL_MS)
  }

  private cancelPending(): void {
    if (this.pending !== null) this.timers.clearTimeout(this.pending)
    this.pending = null
  }
}

/**
 * Keeps a view of stored logs current while it is shown. `refresh` is run
 * through a RefreshRunner, so a burst of requests gives at most one refresh
 * in flight and one queued.
 */
export function useLiveUpdates(view: LiveView, refresh: () => Promise<unknown>): void {
  const latest = useRef(refresh)
  latest.current = refresh
  useEffect(() => {
    const runner = new RefreshRunner(() => latest.current())
    const policy = new LivePolicy(view, () => runner.request())
    const subscriptions: Array<Promise<UnlistenFn | null>> = []
    const follow = (event: string, handler: (payload: unknown) => void) =>
      subscriptions.push(listen(event, (e) => handler(e.payload)).catch(() => null))
    if (view !== 'dashboard') follow('engine:status', (payload) => policy.onEngineStatus(payload))
    follow('local_logs:row_updated', () => policy.onRowUpdated())
    follow('local_logs:refresh_requested', () => policy.onRefreshRequested())
    return () => {
      policy.dispose()
      runner.stop()
      for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten?.())
    }
  }, [view])
}
