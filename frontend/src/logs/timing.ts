// Performance measures of the list's own work, named "brenk:<name>". The
// benchmarks read them to tell the core's share of a paint from the page's;
// only the last few of each name are kept, so a long session holds no more.
const KEPT = 20

function record(name: string, start: number): void {
  // Some test environments have a clock but no timeline.
  if (typeof performance.measure !== 'function' || typeof performance.getEntriesByName !== 'function') return
  const full = `brenk:${name}`
  if (performance.getEntriesByName(full).length >= KEPT) performance.clearMeasures(full)
  performance.measure(full, { start })
}

/** Runs `work` and records its time, also when it fails. */
export function measured<T>(name: string, work: () => T): T {
  const start = performance.now()
  try {
    return work()
  } finally {
    record(name, start)
  }
}

/** Awaits `work` (a command's round trip: core, bridge and the answer's parsing) and records its time. */
export async function measuredAsync<T>(name: string, work: () => Promise<T>): Promise<T> {
  const start = performance.now()
  try {
    return await work()
  } finally {
    record(name, start)
  }
}
