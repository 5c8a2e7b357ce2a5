import { createHashHistory, createRootRouteWithContext, type RouterHistory, createRoute, createRouter, lazyRouteComponent, notFound } from '@tanstack/react-router'
import type { QueryClient } from '@tanstack/react-query'
import { prefetchNewsCache } from '../news/feeds'
import { prefetchPatchPage } from '../patches/pageLoad'
import { Loader } from '../ui/Loader'
import { isValidDebugId } from './debugId'
import { DebugLayout, Layout } from './Layout'
import { pagePreload } from './pagePreload'
import { ErrorPage, NotFoundPage } from './pages'
import { RSS_TABS } from './paletteState'

export interface RouterContext {
  queryClient: QueryClient
}

function optionalOneOf<T extends string>(value: unknown, allowed: readonly T[]): T | undefined {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : undefined
}

/** The route tree over the address fragment; each page loads on its first visit. */
export function buildRouter(queryClient: QueryClient, debugMode: boolean, history: RouterHistory = createHashHistory()) {
  const root = createRootRouteWithContext<RouterContext>()({
    component: debugMode ? DebugLayout : Layout,
    notFoundComponent: NotFoundPage,
    errorComponent: ({ error }) => <ErrorPage error={error} />,
  })
  const page = <P extends string>(path: P, load: () => Promise<{ default: React.ComponentType }>) =>
    createRoute({ getParentRoute: () => root, path, component: lazyRouteComponent(load) })

  const routes = [
    page('/', () => import('../routes/dashboard')),
    createRoute({
      getParentRoute: () => root,
      path: '/logs/',
      // The list's first page is asked while the page's code still loads; the page joins that answer.
      loader: ({ context }) => {
        void import('../logs/listQuery').then((m) => m.prefetchLogList(context.queryClient)).catch(() => {})
      },
      component: lazyRouteComponent(() => import('../routes/logs')),
    }),
    createRoute({
      getParentRoute: () => root,
      path: '/logs/debug/$id',
      beforeLoad: ({ params }) => {
        if (!isValidDebugId(params.id)) throw notFound()
      },
      component: lazyRouteComponent(() => import('../routes/debug')),
    }),
    page('/players', () => import('../routes/players')),
    page('/guilds', () => import('../routes/guilds')),
    page('/encounters', () => import('../routes/encounters')),
    createRoute({
      getParentRoute: () => root,
      path: '/groups',
      validateSearch: (search: Record<string, unknown>) => ({
        create: optionalOneOf(search.create, ['roster', 'guild'] as const),
        // The address parser reads "import=1" as the number 1: the input is a text all the same.
        import: typeof search.import === 'string' || typeof search.import === 'number' ? String(search.import) : undefined,
      }),
      component: lazyRouteComponent(() => import('../routes/groups')),
    }),
    page('/tags', () => import('../routes/tags')),
    createRoute({
      getParentRoute: () => root,
      path: '/patches',
      // The list is asked while the page's code loads; the page joins that answer. The asking module is
      // part of the shell, so the commands leave at once rather than after one more fetch of code.
      loader: ({ cause }) => {
        if (cause === 'enter') prefetchPatchPage(performance.now())
      },
      component: lazyRouteComponent(() => import('../routes/patches')),
    }),
    createRoute({
      getParentRoute: () => root,
      path: '/rss',
      validateSearch: (search: Record<string, unknown>) => ({ tab: optionalOneOf(search.tab, RSS_TABS) }),
      // The cached feeds are read while the page's code loads; the page joins that read.
      loader: ({ cause }) => {
        if (cause === 'enter') prefetchNewsCache(performance.now())
      },
      component: lazyRouteComponent(() => import('../routes/rss')),
    }),
    page('/upload', () => import('../routes/upload')),
    page('/settings', () => import('../routes/settings')),
    page('/app', () => import('../routes/app')),
  ]

  return createRouter({
    routeTree: root.addChildren(routes),
    history,
    context: { queryClient },
    defaultPendingComponent: () => <Loader />,
    defaultNotFoundComponent: NotFoundPage,
  })
}

/**
 * Starts loading the code of the page the address shows. The router asks for
 * it only once React has drawn the providers and mounted the router; asked
 * here, before the first drawing, it arrives meanwhile.
 */
export function preloadShownPage(router: ReturnType<typeof buildRouter>) {
  const byId = router.routesById as Record<string, { options: { component?: unknown } } | undefined>
  for (const match of router.matchRoutes(router.latestLocation)) void pagePreload(byId[match.routeId])?.()
}

declare module '@tanstack/react-router' {
  interface Register {
    router: ReturnType<typeof buildRouter>
  }
}
