/**
 * Runs `work` over `items` with at most `limit` calls in flight; every item
 * is tried, a failure does not stop the others. Resolves once all settled.
 */
export async function runPool<T>(items: readonly T[], limit: number, work: (item: T) => Promise<unknown>): Promise<void> {
  let next = 0
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++]
      try {
        await work(item)
      } catch {
        // Single failures are not reported by the bulk actions.
      }
    }
  }
  const width = Math.max(1, Math.min(Math.floor(limit) || 1, items.length))
  await Promise.all(Array.from({ length: width }, worker))
}
