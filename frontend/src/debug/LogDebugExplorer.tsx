import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { HoverCard } from 'radix-ui'
import { Link } from '@tanstack/react-router'
import { errorText, invoke } from '../bridge'
import { Icon } from '../icons'
import { decodeDebugId } from '../shell/debugId'
import { Loader } from '../ui/Loader'
import { measured, measuredAsync } from '../logs/timing'
import { DebugJsonPanel, DebugListPanel, INDEX_STEP, searchIndex } from './DebugPanels'
import { useIdleSteps } from './idle'
import { jsonText } from './jsonText'
import { TAB_TEXT } from './labels'
import { buildDebugView, debugViewCache, LIST_TABS, type DebugView, type ListTab, type Tab } from './view'

const TABS: Array<[Tab, string]> = [...LIST_TABS.map((tab) => [tab, TAB_TEXT[tab].title] as [Tab, string]), ['eiJson', 'Elite Insights JSON']]
// The Status tab's button says "Status"; its panel is titled "Status Changes".
const TAB_LABEL: Partial<Record<Tab, string>> = { status: 'Status' }

// Lines of the stored JSON written in one pause of the page (some 5 ms).
const JSON_STEP = 20000

const emptyIndexes = () => Object.fromEntries(LIST_TABS.map((t) => [t, 0])) as Record<ListTab, number>
const emptySearches = () => Object.fromEntries(LIST_TABS.map((t) => [t, ''])) as Record<ListTab, string>

let pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))
/** For tests: the pause after queueing a parse. */
export function setParsePause(next: (ms: number) => Promise<void>) {
  pause = next
}

/** The cache key and the command of a debug id. */
export function debugSource(id: string): { key: string; command: string; args: Record<string, unknown> } {
  const trimmed = id.trim()
  const path = decodeDebugId(trimmed)
  return path
    ? { key: `path:${path}`, command: 'local_logs_get_debug_by_path', args: { path } }
    : { key: `id:${trimmed}`, command: 'local_logs_get_debug_by_id', args: { id: trimmed } }
}

async function loadView(id: string, force: boolean): Promise<DebugView> {
  const source = debugSource(id)
  if (!force) {
    const cached = debugViewCache.get(source.key)
    if (cached) return cached
  }
  const payload = await measuredAsync('debug-payload', () => invoke(source.command, source.args))
  const view = measured('debug-view', () => buildDebugView(payload))
  debugViewCache.set(source.key, view)
  return view
}

/** The raw and classified content of one log, by tab. */
export function LogDebugExplorer({ id, inDebugWindow }: { id: string; inDebugWindow: boolean }) {
  const [view, setView] = useState<DebugView | null>(null)
  const [loading, setLoading] = useState(true)
  const [loadError, setLoadError] = useState<string | null>(null)
  const [refreshing, setRefreshing] = useState(false)
  const [refreshError, setRefreshError] = useState<string | null>(null)
  const [parsing, setParsing] = useState(false)
  const [active, setActive] = useState<Tab>('events')
  const [searches, setSearches] = useState(emptySearches)
  const [selected, setSelected] = useState(emptyIndexes)
  const current = useRef(id)
  current.current = id
  // The stored JSON's lines are written while the page idles after the first
  // tab shows, so opening its tab (any time) only draws them.
  useIdleSteps(useMemo(() => (view ? jsonText(view.eiJson) : null), [view]), JSON_STEP)
  // So is the search index of the events, the list the explorer opens on,
  // whichever tab is shown meanwhile: a list's own panel makes its index only
  // while it is shown, and a search finishes what is left at once.
  useIdleSteps(useMemo(() => (view ? searchIndex('events', view.tabs.events) : null), [view]), INDEX_STEP)

  useEffect(() => {
    setView(null)
    setLoadError(null)
    setRefreshError(null)
    setLoading(true)
    setActive('events')
    setSearches(emptySearches())
    setSelected(emptyIndexes())
    let live = true
    loadView(id, false).then(
      (loaded) => live && setView(loaded),
      (error) => live && setLoadError(errorText(error, 'Failed to load local debug payload')),
    ).finally(() => live && setLoading(false))
    return () => {
      live = false
    }
  }, [id])

  const reload = useCallback(async () => {
    const loaded = await loadView(id, true)
    if (current.current !== id) return
    setView(loaded)
    setSelected(emptyIndexes())
  }, [id])

  const refresh = async () => {
    setRefreshing(true)
    setRefreshError(null)
    try {
      await reload()
    } catch (error) {
      setRefreshError(errorText(error, 'Failed to refresh debug data'))
    } finally {
      setRefreshing(false)
    }
  }

  const parseNow = async () => {
    const path = view?.summary.path
    if (!path) return
    setParsing(true)
    try {
      const status = await invoke<{ isRunning?: boolean }>('engine_get_status')
      if (status?.isRunning === true) {
        await invoke('engine_queue_file', { path, upload: false })
        await pause(800)
      } else {
        await invoke('engine_process_file', { path, upload: false })
      }
      await reload()
    } catch {
      // Parse Now reports nothing; the notice stays while there is no JSON.
    } finally {
      setParsing(false)
    }
  }

  if (loading) return <Loader />
  if (loadError !== null || !view) {
    return (
      <div className="flex flex-col items-start gap-3 p-6">
        <h1 className="text-xl font-semibold">Log Debug Explorer</h1>
        <p role="alert" className="whitespace-pre-wrap text-error">{loadError ?? 'No debug data available for this log.'}</p>
        {!inDebugWindow && (
          <Link to="/logs" className="btn btn-sm">Back to Logs</Link>
        )}
      </div>
    )
  }

  return (
    <div className="flex flex-col gap-3 p-4" data-testid="debug-explorer">
      <header className="flex flex-wrap items-center gap-3">
        {!inDebugWindow && (
          <Link to="/logs" className="btn btn-ghost btn-sm">
            <Icon name="angle_down" size="sm" className="rotate-90" decorative />
            Back
          </Link>
        )}
        <h1 className="text-xl font-semibold">Log Debug Explorer</h1>
        <HoverCard.Root openDelay={200}>
          <HoverCard.Trigger asChild>
            <button type="button" className="btn btn-ghost btn-xs btn-circle" aria-label="Log path">
              <Icon name="info" size="sm" decorative />
            </button>
          </HoverCard.Trigger>
          <HoverCard.Portal>
            <HoverCard.Content className="z-50 max-w-[80vw] break-all rounded-box border border-base-300 bg-base-100 p-2 text-sm shadow">
              Path: {view.summary.path}
            </HoverCard.Content>
          </HoverCard.Portal>
        </HoverCard.Root>
        <button type="button" className="btn btn-sm ml-auto" disabled={refreshing} onClick={() => void refresh()}>
          {refreshing ? 'Refreshing…' : 'Refresh Debug Data'}
        </button>
      </header>
      {refreshError && <p role="alert" className="text-error">{refreshError}</p>}
      <div role="tablist" aria-label="Debug tabs" className="tabs tabs-border flex-nowrap overflow-x-auto">
        {TABS.map(([tab, title]) => (
          <button key={tab} type="button" role="tab" aria-selected={active === tab} className={`tab whitespace-nowrap ${active === tab ? 'tab-active' : ''}`} onClick={() => setActive(tab)}>
            {TAB_LABEL[tab] ?? title}
          </button>
        ))}
      </div>
      <div role="tabpanel">
        {active === 'eiJson' ? (
          <DebugJsonPanel eiJson={view.eiJson} available={view.summary.eliteInsightsAvailable} parsing={parsing} canParse={!!view.summary.path} onParse={() => void parseNow()} />
        ) : (
          <DebugListPanel
            tab={active}
            items={view.tabs[active]}
            search={searches[active]}
            onSearch={(text) => setSearches((old) => ({ ...old, [active]: text }))}
            selected={selected[active]}
            onSelect={(index) => setSelected((old) => ({ ...old, [active]: index }))}
          />
        )}
      </div>
    </div>
  )
}
