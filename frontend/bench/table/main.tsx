// A bench page, not part of the product: mounts DataTable (or a bare
// virtualised list of the same rows) with 100,000 rows of 20 cells, scrolls
// it frame by frame and writes its figures into window.__BENCH__.
import { Profiler, useRef } from 'react'
import { createRoot } from 'react-dom/client'
import { useVirtualizer } from '@tanstack/react-virtual'
import './bench.css'
import { installFakeIpc } from '../../src/bridge/fakeIpc'
import { LocaleProvider } from '../../src/locale/LocaleProvider'
import { DataTable, selectColumn, type DataTableColumn } from '../../src/table'

const ROWS = 100_000
const CELLS = 20
const FRAMES = 240
type Record_ = { id: string; values: number[] }
const rows: Record_[] = Array.from({ length: ROWS }, (_, i) => ({ id: `r${i}`, values: Array.from({ length: CELLS }, (_, c) => (i * 31 + c * 7) % 1000) }))
const columns: DataTableColumn<Record_>[] = [
  selectColumn<Record_>(),
  ...Array.from({ length: CELLS - 1 }, (_, c) => ({ id: `c${c}`, header: `Column ${c}`, accessor: (r: Record_) => r.values[c], width: 90 })),
]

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

const mode = new URLSearchParams(location.search).get('mode') ?? 'table'
installFakeIpc({ get_setting: () => null, set_setting: () => null })
const renders: number[] = []
const started = performance.now()
const bench: Record<string, unknown> = { mode, done: false }
;(window as unknown as { __BENCH__: unknown }).__BENCH__ = bench

createRoot(document.getElementById('root')!).render(
  <Profiler id="bench" onRender={(_, __, actual) => renders.push(actual)}>
    <LocaleProvider>
      {mode === 'bare' ? <Bare /> : <DataTable<Record_> rows={rows} columns={columns} getRowId={(r) => r.id} />}
    </LocaleProvider>
  </Profiler>,
)

// Mounted: the first frame after the one that shows rows (on a loaded
// machine React may not have drawn them by the second frame).
const drawn = () => document.querySelector('[data-testid=data-table-scroll] [style*="height: 48px"]') !== null
const whenDrawn = (then: () => void) => requestAnimationFrame(() => (drawn() ? requestAnimationFrame(then) : whenDrawn(then)))
whenDrawn(() => {
  {
    bench.mountMs = performance.now() - started
    bench.domElements = document.getElementsByTagName('*').length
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
  }
})
