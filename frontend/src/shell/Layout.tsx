import { createContext, lazy, Suspense, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { Link, Outlet, useRouter, useRouterState } from '@tanstack/react-router'
import { Tooltip } from 'radix-ui'
import { Icon } from '../icons'
import { Tip } from '../ui/Tip'
import { preloadPages } from './pagePreload'
import { usePaletteKeys } from './paletteState'
import { Sidebar } from './Sidebar'
import { SidebarProvider, useSidebar } from './SidebarContext'
import { runStartupDuties } from './startup'

const ShellDialogs = lazy(() => import('./ShellDialogs'))

/**
 * Marks when a route has painted, for the start-up and navigation benchmark.
 * The router moves `location` as a navigation starts, before the page's chunk
 * is loaded and its match committed; `resolvedLocation` moves once the new
 * page is rendered, so the frame after it is the one that shows the page.
 */
function usePaintMarks() {
  const pathname = useRouterState({ select: (s) => s.resolvedLocation?.pathname })
  useLayoutEffect(() => {
    if (pathname === undefined) return
    const frame = requestAnimationFrame(() => performance.mark(`brenk:route-painted:${pathname}`))
    return () => cancelAnimationFrame(frame)
  }, [pathname])
}

function MainHeader() {
  const { toggle } = useSidebar()
  return (
    <header className="flex h-12 shrink-0 items-center gap-2 border-b border-base-300 px-3">
      <Tip
        side="bottom"
        label={
          <span>
            Toggle sidebar <kbd className="kbd kbd-xs">Ctrl</kbd> <kbd className="kbd kbd-xs">B</kbd>
          </span>
        }
      >
        <button type="button" className="btn btn-ghost btn-sm btn-square" onClick={toggle}>
          <Icon name="sidebar" size="sm" decorative />
          <span className="sr-only">Toggle Sidebar</span>
        </button>
      </Tip>
      <Tip side="bottom" label="Go to Home">
        <Link to="/" className="btn btn-ghost btn-sm btn-square" aria-label="Go to Home">
          <Icon name="home" size="sm" decorative />
        </Link>
      </Tip>
      <div className="mx-1 h-5 w-px bg-base-300" role="separator" aria-orientation="vertical" />
      <nav aria-label="Breadcrumb" className="breadcrumbs text-sm">
        <ul>
          <li>Logs</li>
          <li>Data</li>
        </ul>
      </nav>
    </header>
  )
}

/** The window's layout outside debug windows: sidebar, header, page and the shell's dialogs. */
export function Layout() {
  usePaintMarks()
  usePaletteKeys()
  const [dialogs, setDialogs] = useState(false)
  // Read when a duty's answer arrives: the layout that started it may have
  // been replaced by a new mount of itself meanwhile, which still counts.
  const shown = useRef(false)
  const router = useRouter()
  useEffect(() => {
    shown.current = true
    // The duties' commands, and the work their answers bring, wait until the
    // shell's first frame is drawn: none of them shows anything at once. A
    // window that is not on screen draws no frames, so they also start after
    // a second without one.
    // The dialogs' code loads after that frame as well, then every page's code.
    let duties: ReturnType<typeof setTimeout> | undefined
    let begun = false
    const startDuties = () => {
      if (begun) return
      begun = true
      setDialogs(true)
      duties = setTimeout(() => {
        runStartupDuties(() => shown.current)
        preloadPages(router.routesById as Parameters<typeof preloadPages>[0], () => !shown.current)
      }, 0)
    }
    const unseen = setTimeout(startDuties, 1000)
    const frame = requestAnimationFrame(() => {
      // The shell drawn into the document (see `prerender.tsx`) may have
      // been the first one shown; this is the first frame of the live one.
      const at = performance.now()
      if (performance.getEntriesByName('brenk:shell-painted').length === 0) performance.mark('brenk:shell-painted', { startTime: at })
      performance.mark('brenk:shell-live', { startTime: at })
      clearTimeout(unseen)
      startDuties()
    })
    return () => {
      shown.current = false
      cancelAnimationFrame(frame)
      clearTimeout(unseen)
      clearTimeout(duties)
    }
  }, [])

  return (
    <ShellFrame
      after={
        dialogs && (
          <Suspense fallback={null}>
            <ShellDialogs />
          </Suspense>
        )
      }
    >
      <Outlet />
    </ShellFrame>
  )
}

/**
 * The shell around the routed page: sidebar, header and the page in `main`.
 * The build also draws it, with an empty page, into the document itself
 * (see `prerender.tsx`), so the window shows it before the scripts have run.
 */
export function ShellFrame({ children, after }: { children?: ReactNode; after?: ReactNode }) {
  return (
    <Tooltip.Provider>
      <SidebarProvider>
        <div className="flex h-full w-full overflow-hidden">
          <Sidebar />
          <div className="flex min-w-0 flex-1 flex-col">
            <MainHeader />
            <main className="min-h-0 flex-1 overflow-auto">{children}</main>
          </div>
        </div>
        {after}
      </SidebarProvider>
    </Tooltip.Provider>
  )
}

/** True inside a debug window, where a page is shown alone, without navigation. */
export const DebugWindowContext = createContext(false)

/** A debug window: only the routed page, full height, scrolling. */
export function DebugLayout() {
  usePaintMarks()
  return (
    <DebugWindowContext.Provider value={true}>
      <div className="h-full overflow-auto">
        <Outlet />
      </div>
    </DebugWindowContext.Provider>
  )
}
