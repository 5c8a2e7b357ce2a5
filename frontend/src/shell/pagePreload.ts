type RouteWithPage = { options: { component?: unknown } } | undefined

/** The loader of a lazy page's code; a page whose code has arrived has none. */
export function pagePreload(route: RouteWithPage): (() => Promise<void>) | undefined {
  return (route?.options.component as { preload?: () => Promise<void> } | undefined)?.preload
}

/**
 * Loads the code of every page not yet loaded, one page after the other, each
 * in a task of its own so that input and frames go between them. A first
 * visit then finds the page's code ready instead of fetching and evaluating
 * it while the user waits. Marks `brenk:pages-preloaded` at the end.
 */
export function preloadPages(routesById: Record<string, RouteWithPage>, stopped: () => boolean): void {
  const loads = Object.values(routesById)
    .map(pagePreload)
    .filter((load) => load !== undefined)
  const next = () => {
    const load = loads.shift()
    if (stopped()) return
    if (!load) {
      performance.mark('brenk:pages-preloaded')
      return
    }
    // A page whose code fails to load is loaded again on its visit, which shows the failure.
    load().catch(() => {}).finally(() => setTimeout(next, 0))
  }
  setTimeout(next, 0)
}
