import { useEffect } from 'react'

/** Work made a bounded piece at a time: a search index, a JSON text. */
export interface Stepped {
  readonly complete: boolean
  /** Does up to `count` more units; true once all is done. */
  step(count: number): boolean
}

// The first step waits until what was just shown is painted.
const IDLE_START_MS = 100

/**
 * Does `job` in steps of `count` units while the page has nothing else to
 * do, each step a few milliseconds, so a click or a scroll meanwhile waits
 * for one step at most. Stops when the job changes or the caller unmounts.
 */
export function useIdleSteps(job: Stepped | null, count: number) {
  useEffect(() => {
    if (!job || job.complete) return
    let timer: ReturnType<typeof setTimeout> | undefined
    const next = (wait: number) => {
      timer = setTimeout(() => {
        if (!job.step(count)) next(0)
      }, wait)
    }
    next(IDLE_START_MS)
    return () => clearTimeout(timer)
  }, [job, count])
}
