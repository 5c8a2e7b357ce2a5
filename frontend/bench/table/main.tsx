// A bench page, not part of the product: mounts DataTable (or a bare
// virtualised list of the same rows) with 100,000 rows of 20 cells, or the
// logs page's real columns over 10,000 logs (mode=logs), scrolls it frame by
// frame and writes its figures into window.__BENCH__.
import { Profiler, useRef } from 'react'
import { createRoot } from 'react-dom/client'
import { useVirtualizer } from '@tanstack/react-virtual'
import './bench.css'
import { installFakeIpc } from '../../src/bridge/fakeIpc'
import { LocaleProvider } from '../../src/locale/LocaleProvider'
import { DataTable, selectColumn, type DataTableColumn } from '../../src/table'
import { logColumns } from '../../src/logs/columns'
import type { LogRow } from '../../src/logs/types'
import { ENCOUNTERS } from '../../src/game/encounters'
import type { TagRecord } from '../../src/tags/types'

const ROWS = 100_000
const CELLS = 20
const FRAMES = 240
type Record_ = { id: string; values: number[] }
const rows: Record_[] = Array.from({ length: ROWS }, (_, i) => ({ id: `r${i}`, values: Array.from({ length: CELLS }, (_, c) => (i * 31 + c * 7) % 1000) }))
const columns: DataTableColumn<Record_>[] = [
  selectColumn<Record_>(),
  ...Array.from({ length: CELLS - 1 }, (_, c) => ({ id: `c${c}`, header: `Column ${c}`, accessor: (r: Record_) => r.values[c], width: 90 })),
]

// Logs as the list shows them: ten players each, a few failed with a
// reason, some with a link, a group match or a tag.
const LOGS = 10_000
const tag: TagRecord = { tagId: 't1', name: 'Clean', color: '#2563EB', icon: 'star', disableAutoUpload: false, disableAutoProcess: false }
const logRows: LogRow[] = Array.from({ length: LOGS }, (_, i) => ({
  path: `/logs/arcdps/${i}.zevtc`, hash: `h${i}`, status: i % 17 === 0 ? 'failed' : 'parsed', logId: ENCOUNTERS[i % ENCOUNTERS.length].logId,
  startTimeUnix: 1_700_000_000 - i * 600, durationMs: 60_000 + ((i * 7919) % 400_000), success: i % 3 !== 0,
  encounterHealthPercent: i % 3 === 0 ? 37.5 : 0, playerCount: 10, difficultyId: i % 5 === 0 ? 1 : 0, fractalScale: 0,
  presentFractalInstabilities: null, professionId: 1 + (i % 9), dps: 20_000 + ((i * 31) % 30_000), gw2Build: 150_000,
  recordedBy: `Character ${i % 40}`, recorderIsCommander: i % 4 === 0, playerSearchItems: null,
  players: Array.from({ length: 10 }, (_, p) => ({
    account: `Player${(i + p) % 500}.${1000 + p}`, characterName: `Char ${p}`, professionId: 1 + ((i + p) % 9), subgroup: 1 + (p % 2),
    hasCommanderTag: p === 0, dps: 10_000 + p * 1000, guildId: null, guildTag: null,
  })),
  isUploaded: i % 2 === 0, htmlPath: i % 2 === 0 ? `/cache/${i}.html` : null, dpsReportUrl: i % 2 === 0 ? `https://dps.report/x${i}` : null,
  lastError: i % 17 === 0 ? 'Parser exited with code 1' : null, tagIds: i % 5 === 0 ? 't1' : null,
  matchedGroups: i % 4 === 0 ? [{ groupId: 1, name: 'Static', color: '#16A34A', label: 'Static', groupType: 'roster' }] : [],
}))
const logCols = logColumns({ eras: [], tags: new Map([['t1', tag]]), locale: 'en-GB' })

function Bare() {
  const scroller = useRef<HTMLDivElement>(null)
  const v = useVirtualizer({ count: ROWS, getScrollElement: () => scroller.current, estimateSize: () => 48, overscan: 12 })
  return (
    <div ref={scroller} data-testid="data-table-scroll" style={{ height: '70vh', overflow: 'auto' }}>
      <div style={{ height: v.getTotalSize(), position: 'relative' }}>
        {v.getVirtualItems().map((item) => (
          <div key={item.key} style={{ position: 'absolute', top: item.start, height: 48, display: 'flex' }}>
            {rows[item.index].values.map((value, c) => (
              <span key={c} style={{ width: 90 }}>{value}</span>
            ))}
          </div>
        ))}
      </div>
    </div>
  )
}

const params = new URLSearchParams(location.search)
const mode = params.get('mode') ?? 'table'
// Extra style rules to try against the same page (`css=...`).
if (params.get('css')) document.head.append(Object.assign(document.createElement('style'), { textContent: params.get('css') }))
// Columns to leave out (`hide=id,id`), as a stored layout of the table: the
// share of each column in a scrolled frame.
const hidden = Object.fromEntries((params.get('hide') ?? '').split(',').filter(Boolean).map((id) => [id, false]))
const layoutKey = params.has('hide') ? 'bench' : undefined
installFakeIpc({ get_setting: ({ key }) => (key === 'tableSettings.bench' ? { columnVisibility: hidden } : null), set_setting: () => null })
const renders: number[] = []
const started = performance.now()
const bench: Record<string, unknown> = { mode, done: false }
;(window as unknown as { __BENCH__: unknown }).__BENCH__ = bench

createRoot(document.getElementById('root')!).render(
  <Profiler id="bench" onRender={(_, __, actual) => renders.push(actual)}>
    <LocaleProvider>
      {mode === 'bare' ? (
        <Bare />
      ) : mode === 'logs' ? (
        <DataTable<LogRow> rows={logRows} columns={logCols} getRowId={(r) => r.path} manualSorting enableSettings settingsKey={layoutKey} />
      ) : (
        <DataTable<Record_> rows={rows} columns={columns} getRowId={(r) => r.id} settingsKey={layoutKey} />
      )}
    </LocaleProvider>
  </Profiler>,
)

// Mounted: the first frame after the one that shows rows (on a loaded
// machine React may not have drawn them by the second frame).
const drawn = () => document.querySelector('[data-testid=data-table-scroll] :is([data-index], [style*="height: 48px"])') !== null
const whenDrawn = (then: () => void) => requestAnimationFrame(() => (drawn() ? requestAnimationFrame(then) : whenDrawn(then)))
// Scrolling starts when the driver says so (window.__BENCH_GO__), after it
// has read the web process's CPU time: the scrolled frames' CPU is then
// theirs alone, not the mount's.
const whenGo = (then: () => void) =>
  (window as unknown as { __BENCH_GO__?: boolean }).__BENCH_GO__ ? then() : setTimeout(() => whenGo(then), 10)
whenDrawn(() => {
  bench.mountMs = performance.now() - started
  bench.domElements = document.getElementsByTagName('*').length
  bench.mounted = true
  whenGo(() => {
    const el = document.querySelector<HTMLElement>('[data-testid=data-table-scroll]')!
    // The script of a scrolled frame: each step moves the list and hands the
    // scroll event to the page's listeners at once, where the virtualiser
    // renders and commits synchronously; the browser's own event for the
    // same offset comes later and changes nothing. (Left to the browser, a
    // frame slower than the virtualiser's 150 ms scrolling reset would be
    // drawn from its timer instead, outside any one span to time.)
    const scripts: number[] = []
    renders.length = 0
    const frames: number[] = []
    let last = performance.now()
    const step = (count: number) => {
      const now = performance.now()
      frames.push(now - last)
      last = now
      if (count >= FRAMES) {
        const sorted = [...renders].sort((a, b) => a - b)
        const total = frames.slice(1).reduce((a, b) => a + b, 0)
        bench.fps = (frames.length - 1) / (total / 1000)
        bench.renderP95Ms = sorted[Math.floor(sorted.length * 0.95)] ?? 0
        bench.renderMedianMs = sorted[Math.floor(sorted.length / 2)] ?? 0
        bench.commits = sorted.length
        const script = [...scripts].sort((a, b) => a - b)
        bench.scriptP95Ms = script[Math.floor(script.length * 0.95)] ?? 0
        bench.scriptMedianMs = script[Math.floor(script.length / 2)] ?? 0
        bench.scrollEvents = script.length
        bench.scrolledTo = el.scrollTop
        bench.domElementsScrolled = document.getElementsByTagName('*').length
        bench.done = true
        return
      }
      el.scrollTop += 480
      const start = performance.now()
      el.dispatchEvent(new Event('scroll'))
      scripts.push(performance.now() - start)
      requestAnimationFrame(() => step(count + 1))
    }
    requestAnimationFrame(() => step(0))
  })
})
