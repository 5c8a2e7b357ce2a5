import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { LivePolicy, RefreshRunner } from './liveUpdates'

describe('LivePolicy', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('gives the log list one refresh 5 s after the 10th of 15 row updates', () => {
    const refresh = vi.fn()
    const policy = new LivePolicy('list', refresh)
    for (let i = 0; i < 15; i++) policy.onRowUpdated()
    vi.advanceTimersByTime(4999)
    expect(refresh).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(refresh).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(60_000)
    expect(refresh).toHaveBeenCalledTimes(1)
  })

  it('refreshes at once on a request and cancels the pending refresh', () => {
    const refresh = vi.fn()
    const policy = new LivePolicy('list', refresh)
    for (let i = 0; i < 10; i++) policy.onRowUpdated()
    vi.advanceTimersByTime(2000)
    policy.onRefreshRequested()
    expect(refresh).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(10_000)
    expect(refresh).toHaveBeenCalledTimes(1)
    // The count started again: nine more updates are not yet the 10th.
    for (let i = 0; i < 9; i++) policy.onRowUpdated()
    vi.advanceTimersByTime(10_000)
    expect(refresh).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['summary', 10, 1, 0],
    ['dashboard', 3, 0, 1],
  ] as const)('%s: after %i row updates, %i at once and %i after 5 s', (view, events, now, later) => {
    const refresh = vi.fn()
    const policy = new LivePolicy(view, refresh)
    for (let i = 0; i < events; i++) policy.onRowUpdated()
    expect(refresh).toHaveBeenCalledTimes(now)
    vi.advanceTimersByTime(5000)
    expect(refresh).toHaveBeenCalledTimes(now + later)
  })

  it('polls every 5 s while logs are processing, until a status with none', () => {
    const refresh = vi.fn()
    const policy = new LivePolicy('summary', refresh)
    policy.onEngineStatus({ processing: 2 })
    policy.onEngineStatus({ processing: 1 })
    vi.advanceTimersByTime(15_000)
    expect(refresh).toHaveBeenCalledTimes(3)
    // The end of processing refreshes once more, then nothing.
    policy.onEngineStatus({ processing: 0 })
    expect(refresh).toHaveBeenCalledTimes(4)
    vi.advanceTimersByTime(15_000)
    policy.onEngineStatus({ processing: 0 })
    expect(refresh).toHaveBeenCalledTimes(4)
    const dashboard = vi.fn()
    new LivePolicy('dashboard', dashboard).onEngineStatus({ processing: 4 })
    vi.advanceTimersByTime(15_000)
    expect(dashboard).not.toHaveBeenCalled()
  })

  it('shows a parse shorter than the polling interval: its end refreshes', () => {
    const refresh = vi.fn()
    const policy = new LivePolicy('list', refresh)
    policy.onEngineStatus({ processing: 1 })
    vi.advanceTimersByTime(1_200)
    policy.onEngineStatus({ processing: 0 })
    expect(refresh).toHaveBeenCalledTimes(1)
  })

  it('stops every timer when the view goes away', () => {
    const refresh = vi.fn()
    const policy = new LivePolicy('list', refresh)
    policy.onEngineStatus({ processing: 1 })
    for (let i = 0; i < 10; i++) policy.onRowUpdated()
    policy.dispose()
    vi.advanceTimersByTime(60_000)
    expect(refresh).not.toHaveBeenCalled()
  })
})

describe('RefreshRunner', () => {
  it('runs one refresh at a time with at most one queued, however many requests come', async () => {
    const releases: Array<() => void> = []
    const runs: number[] = []
    const runner = new RefreshRunner((sequence) => {
      runs.push(sequence)
      return new Promise<void>((resolve) => releases.push(resolve))
    })
    // A bulk deletion: one request per deleted log.
    for (let i = 0; i < 500; i++) runner.request()
    expect(runs).toEqual([1])
    releases.shift()!()
    await vi.waitFor(() => expect(runs).toEqual([1, 2]))
    expect(runner.isLatest(1)).toBe(false)
    expect(runner.isLatest(2)).toBe(true)
    releases.shift()!()
    await new Promise((r) => setTimeout(r, 0))
    expect(runs).toEqual([1, 2])
    // Idle again: the next request runs at once.
    runner.request()
    expect(runs).toEqual([1, 2, 3])
  })

  it('goes on after a failed refresh and runs nothing once stopped', async () => {
    let calls = 0
    const runner = new RefreshRunner(async () => {
      calls += 1
      throw new Error('offline')
    })
    runner.request()
    runner.request()
    await vi.waitFor(() => expect(calls).toBe(2))
    runner.stop()
    runner.request()
    expect(calls).toBe(2)
  })
})
