import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetTagsStore } from '../tags/tagsStore'
import { coreHandlers, renderApp } from '../test/renderApp'
import { createQueryClient } from '../ui/queryClient'
import { REPORT_FRAME_SANDBOX } from './ReportFrame'
import { reportViewer } from './reportViewer'
import { pagePreload, preloadPages } from './pagePreload'
import { buildRouter, preloadShownPage } from './router'
import { resetStartupDuties } from './startup'
import { resetUpdateState } from './updates'

beforeEach(() => {
  resetStartupDuties()
  resetUpdateState()
  resetTagsStore()
  localStorage.clear()
})
afterEach(() => {
  cleanup()
  reportViewer.getState().closeLog()
  delete window.__BRENK_IPC__
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('routes', () => {
  it.each([['#/no/such/page'], ['#/logs/debug/local-'], ['#/logs/debug/4f2a']])('%s shows the not-found page', async (hash) => {
    await renderApp(hash)
    expect(await screen.findByText('Page not found')).toBeTruthy()
    expect(screen.getByRole('link', { name: 'Go to homepage' })).toBeTruthy()
  })

  it('accepts a 64-digit upper-case hash id and marks the sidebar item of the route', async () => {
    const { fake } = await renderApp('#/logs/debug/' + 'AB'.repeat(32), coreHandlers({ local_logs_get_debug_by_id: () => ({ path: '/l/x.zevtc' }) }))
    expect(await screen.findByText('Log Debug Explorer')).toBeTruthy()
    expect(fake.calls.find((c) => c.cmd === 'local_logs_get_debug_by_id')!.args).toEqual({ id: 'AB'.repeat(32) })
    cleanup()
    await renderApp('#/tags')
    expect(await screen.findByText('No tags found. Create one to get started.')).toBeTruthy()
    const current = screen.getAllByRole('link').filter((a) => a.getAttribute('aria-current') === 'page')
    expect(current.map((a) => a.textContent)).toEqual(['Tags'])
  })

  it("marks a route painted only once the new page is in the document", async () => {
    const seen: Array<[string, boolean]> = []
    vi.spyOn(performance, 'mark').mockImplementation((name: string) => {
      if (name.startsWith('brenk:route-painted:')) seen.push([name, !!screen.queryByRole('heading', { level: 1, name: 'Patches' })])
      return undefined as unknown as PerformanceMark
    })
    const { router } = await renderApp('#/tags')
    expect(await screen.findByText('No tags found. Create one to get started.')).toBeTruthy()
    await waitFor(() => expect(seen.map(([name]) => name)).toContain('brenk:route-painted:/tags'))
    await act(() => router.navigate({ to: '/patches' }))
    await waitFor(() => expect(seen.map(([name]) => name)).toContain('brenk:route-painted:/patches'))
    expect(seen.filter(([name]) => name === 'brenk:route-painted:/patches')).toEqual([['brenk:route-painted:/patches', true]])
  })

  it('loads the code of the page the address shows before the router is drawn, and only that page', async () => {
    window.location.hash = '#/tags'
    const router = buildRouter(createQueryClient(), false)
    const routes = router.routesById as Record<string, { options: { component?: { preload?: unknown } } }>
    const preload = (path: string) => routes[path].options.component!.preload
    preloadShownPage(router)
    // A lazy page drops its preload once its code has arrived.
    await waitFor(() => expect(preload('/tags')).toBeUndefined())
    expect(preload('/patches')).toBeTypeOf('function')
  })

  it('loads the code of every page one after the other once idle, and stops when the layout goes', async () => {
    const routesOf = () => {
      const router = buildRouter(createQueryClient(), false)
      return router.routesById as Record<string, { options: { component?: unknown } }>
    }
    const waiting = (routes: Record<string, { options: { component?: unknown } }>) =>
      Object.values(routes).filter((route) => pagePreload(route) !== undefined).length

    performance.clearMarks('brenk:pages-preloaded')
    const routes = routesOf()
    expect(waiting(routes)).toBeGreaterThan(10)
    preloadPages(routes, () => false)
    await waitFor(() => expect(performance.getEntriesByName('brenk:pages-preloaded')).toHaveLength(1), { timeout: 20000 })
    expect(waiting(routes)).toBe(0)

    const stoppedRoutes = routesOf()
    const before = waiting(stoppedRoutes)
    preloadPages(stoppedRoutes, () => true)
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(waiting(stoppedRoutes)).toBe(before)
  })

  it('shows only the page in a debug window and runs no start-up duty', async () => {
    const { fake } = await renderApp('#/logs/debug/' + 'ab'.repeat(8), coreHandlers({ local_logs_get_debug_by_id: () => ({ path: '/l/x.zevtc' }) }), true)
    expect(await screen.findByText('Log Debug Explorer')).toBeTruthy()
    expect(screen.queryByTestId('sidebar')).toBeNull()
    expect(screen.queryByText('Back')).toBeNull()
    expect(fake.calls.map((c) => c.cmd)).not.toContain('updates_check')
  })
})

describe('palette', () => {
  it('opens with Ctrl+K, finds Groups for "statics" and navigates there', async () => {
    const { router } = await renderApp('#/')
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true })
    const input = await screen.findByPlaceholderText('Search...')
    fireEvent.change(input, { target: { value: 'statics' } })
    const options = await screen.findAllByRole('option')
    expect(options.map((o) => o.textContent)).toEqual(['Groups'])
    fireEvent.click(options[0])
    await waitFor(() => expect(router.state.location.pathname).toBe('/groups'))
    await waitFor(() => expect(screen.queryByPlaceholderText('Search...')).toBeNull())
  })

  it('says so when nothing matches, and opens the stored news tab', async () => {
    localStorage.setItem('brenk:rss:last-tab', 'events')
    const { router } = await renderApp('#/')
    fireEvent.keyDown(window, { key: 'K', metaKey: true })
    const input = await screen.findByPlaceholderText('Search...')
    fireEvent.change(input, { target: { value: 'zzzzqqq' } })
    expect(await screen.findByText('No results found.')).toBeTruthy()
    fireEvent.change(input, { target: { value: 'RSS Feed Reader' } })
    fireEvent.click((await screen.findAllByRole('option'))[0])
    await waitFor(() => expect(router.state.location.search).toEqual({ tab: 'events' }))
  })

  it.each([
    ['no log', () => null, 'No logs found'],
    ['a failing command', () => {
      throw 'Database is locked'
    }, 'Database is locked'],
  ])('"Open Last Log" with %s shows an error', async (_, answer, message) => {
    await renderApp('#/', coreHandlers({ local_logs_get_last: answer }))
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true })
    fireEvent.click(await screen.findByText('Open Last Log'))
    expect(await screen.findByText(message)).toBeTruthy()
  })
})

describe("what's new", () => {
  it.each([
    [null, true],
    ['0.4.2', true],
    ['x', true],
    [42, true],
    ['0.4.3', false],
    ['0.4.10', false],
  ])('stored lastVersion %s: dialog shown %s', async (stored, shown) => {
    const writes: unknown[] = []
    await renderApp(
      '#/',
      coreHandlers({
        get_setting: ({ key }) => (key === 'lastVersion' ? stored : null),
        set_setting: (args) => {
          writes.push(args)
          return null
        },
      }),
    )
    if (!shown) {
      await act(async () => {})
      expect(screen.queryByText("What's new in 0.4.3")).toBeNull()
      return
    }
    expect(await screen.findByText("What's new in 0.4.3")).toBeTruthy()
    expect(screen.getByText('Features')).toBeTruthy()
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }))
    await waitFor(() => expect(writes).toEqual([{ key: 'lastVersion', value: '0.4.3' }]))
  })
})

describe('start-up duties', () => {
  it('starts the engine only when automatic processing is on and it is not running', async () => {
    const cases = [
      { autoProcess: true, running: false, starts: true },
      { autoProcess: true, running: true, starts: false },
      { autoProcess: null, running: false, starts: false },
    ]
    for (const c of cases) {
      resetStartupDuties()
      const { fake } = await renderApp(
        '#/',
        coreHandlers({
          get_setting: ({ key }) => (key === 'autoProcess' ? c.autoProcess : key === 'lastVersion' ? '0.4.3' : null),
          engine_get_status: () => ({ isRunning: c.running }),
          engine_start: () => null,
        }),
      )
      await waitFor(() => expect(fake.calls.some((call) => call.cmd === 'ei_auto_update')).toBe(true))
      await act(async () => {})
      expect(fake.calls.some((call) => call.cmd === 'engine_start')).toBe(c.starts)
      cleanup()
    }
  })

  it('installs a missing parser, and after a failed install schedules no hourly update', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const { fake } = await renderApp(
      '#/',
      coreHandlers({
        ei_get_info: () => ({ installed: false }),
        ei_download_install: () => {
          throw 'No .NET 8 SDK found'
        },
      }),
    )
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === 'ei_download_install')).toBe(true))
    expect(fake.calls.find((c) => c.cmd === 'ei_download_install')!.args).toEqual({ isUpdate: false })
    await act(async () => {
      vi.advanceTimersByTime(3 * 3_600_000)
    })
    expect(fake.calls.filter((c) => c.cmd === 'ei_auto_update')).toHaveLength(0)
    expect(fake.calls.filter((c) => c.cmd === 'updates_check').length).toBeGreaterThanOrEqual(4)
  })
})

describe('report viewer', () => {
  it('shows the report in a frame that runs its scripts without the app’s origin', async () => {
    await renderApp(
      '#/',
      coreHandlers({ local_logs_get_html: ({ path }) => ({ content: `<html><body>report of ${path}</body></html>` }) }),
    )
    await act(async () => {
      await reportViewer.getState().openLog('/logs/a.zevtc', 'Vale Guardian')
    })
    const frame = (await screen.findByTitle('Vale Guardian')) as HTMLIFrameElement
    const sandbox = frame.getAttribute('sandbox')!.split(/\s+/)
    expect(sandbox).toContain('allow-scripts')
    expect(sandbox).not.toContain('allow-same-origin')
    // The end-to-end test loads a report into a frame with these same words.
    expect(frame.getAttribute('sandbox')).toBe(REPORT_FRAME_SANDBOX)
    expect(REPORT_FRAME_SANDBOX).toBe('allow-scripts allow-forms allow-popups')
    expect(frame.getAttribute('srcdoc')).toBe('<html><body>report of /logs/a.zevtc</body></html>')
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer')
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })
    await waitFor(() => expect(reportViewer.getState()).toMatchObject({ isOpen: false, path: null, htmlContent: null }))
  })

  it('shows the error text of a failed load, or the fall-back', async () => {
    for (const [answer, text] of [
      [() => {
        throw 'LOG_SOURCE_MISSING: no local source file and no CDN URL provided'
      }, 'LOG_SOURCE_MISSING: no local source file and no CDN URL provided'],
      [() => {
        throw { code: 1 }
      }, 'Failed to load log'],
    ] as const) {
      await renderApp('#/', coreHandlers({ local_logs_get_html: answer }))
      await act(async () => {
        await reportViewer.getState().openLog('/logs/b.zevtc')
      })
      expect((await screen.findByRole('alert')).textContent).toBe(text)
      cleanup()
      reportViewer.getState().closeLog()
    }
  })
})
