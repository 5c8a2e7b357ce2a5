import { useMemo, useRef } from 'react'
import { useFixedWindow } from './fixedWindow'
import { useIdleSteps } from './idle'
import { jsonText } from './jsonText'
import { detailTitle, labelLine, matchingIndexes, SearchIndex, TAB_TEXT } from './labels'
import type { Item, ListTab } from './view'

export const LIST_ROW_PX = 56
export const LIST_OVERSCAN = 14
export const JSON_LINE_PX = 22
export const JSON_OVERSCAN = 24

// The search index of a list, kept with it.
const indexes = new WeakMap<readonly Item[], SearchIndex>()
export function searchIndex(tab: ListTab, items: readonly Item[]): SearchIndex {
  let index = indexes.get(items)
  if (!index) {
    index = new SearchIndex(tab, items)
    indexes.set(items, index)
  }
  return index
}

// Items whose search texts are made in one pause of the page (a few ms), so
// a shown list's index is ready by its first search without holding up a
// click or a scroll.
export const INDEX_STEP = 2000

export function DebugListPanel({ tab, items, search, onSearch, selected, onSelect }: {
  tab: ListTab
  items: readonly Item[]
  search: string
  onSearch: (text: string) => void
  selected: number
  onSelect: (index: number) => void
}) {
  const text = TAB_TEXT[tab]
  useIdleSteps(useMemo(() => searchIndex(tab, items), [tab, items]), INDEX_STEP)
  // null: every item, in order (no list of positions for the whole list).
  const shown = useMemo(() => (search.trim() ? matchingIndexes(tab, items, search, searchIndex(tab, items)) : null), [tab, items, search])
  const count = shown ? shown.length : items.length
  const scroller = useRef<HTMLDivElement>(null)
  const rows = useFixedWindow(scroller, count, LIST_ROW_PX, LIST_OVERSCAN)
  const item = items[selected]
  const hidden = count !== items.length

  return (
    <div className="grid gap-3 lg:grid-cols-2" data-testid={`debug-panel-${tab}`}>
      <section className="flex min-w-0 flex-col gap-2 rounded-box border border-base-300 p-2" aria-label={text.title}>
        <div className="flex items-center justify-between">
          <h2 className="font-semibold">{text.title}</h2>
          <span className="text-sm opacity-70" data-testid="debug-count">
            {hidden ? `${count} / ${items.length} total` : String(items.length)}
          </span>
        </div>
        <input type="search" className="input input-sm w-full" placeholder={text.placeholder} aria-label={text.placeholder} value={search} onChange={(e) => onSearch(e.target.value)} />
        <div ref={scroller} className="overflow-auto" style={{ height: '50vh' }}>
          {items.length === 0 ? (
            <p className="p-2 text-sm opacity-70">{text.empty}</p>
          ) : count === 0 ? (
            <p className="p-2 text-sm opacity-70">No matches for current filter.</p>
          ) : (
            <div style={{ height: rows.total, position: 'relative' }}>
              {rows.rows.map((row) => {
                const index = shown ? shown[row] : row
                const entry = items[index]
                return (
                  <button
                    key={index}
                    type="button"
                    aria-pressed={index === selected}
                    className={`absolute left-0 flex w-full flex-col items-start justify-center overflow-hidden rounded px-2 text-left ${index === selected ? 'bg-primary/20' : 'hover:bg-base-200'}`}
                    style={{ top: row * LIST_ROW_PX, height: LIST_ROW_PX }}
                    onClick={() => onSelect(index)}
                  >
                    <span className="w-full truncate font-mono text-sm">{labelLine(tab, entry, index)}</span>
                    <span className="w-full truncate font-mono text-xs opacity-70">{text.summary(entry)}</span>
                  </button>
                )
              })}
            </div>
          )}
        </div>
      </section>
      <section className="flex min-w-0 flex-col gap-2 rounded-box border border-base-300 p-2" aria-label="Details">
        <h2 className="font-semibold">{item ? detailTitle(tab) : 'Details'}</h2>
        {item ? (
          <pre className="overflow-auto rounded bg-base-200 p-2 text-xs" style={{ maxHeight: '50vh' }}>{JSON.stringify(item, null, 2)}</pre>
        ) : (
          <p className="text-sm opacity-70">Select an item to inspect every field.</p>
        )}
      </section>
    </div>
  )
}

/** The stored parser JSON as indented lines; one line when it cannot be written. */
export function jsonLines(value: unknown): string[] {
  const text = jsonText(value)
  return Array.from({ length: text.count }, (_, i) => text.line(i))
}

export function DebugJsonPanel({ eiJson, available, parsing, canParse, onParse }: {
  eiJson: unknown
  available: boolean
  parsing: boolean
  canParse: boolean
  onParse: () => void
}) {
  // Usually written already while the page idled after the first tab showed.
  const text = jsonText(eiJson)
  const count = text.count
  const scroller = useRef<HTMLDivElement>(null)
  const drawn = useFixedWindow(scroller, count, JSON_LINE_PX, JSON_OVERSCAN)
  return (
    <div className="flex flex-col gap-3" data-testid="debug-panel-eiJson">
      {!available && (
        <div role="status" className="alert alert-warning flex flex-wrap justify-between">
          <span>No EI JSON found (not yet parsed or EI JSON cache missing).</span>
          <button type="button" className="btn btn-sm" disabled={parsing || !canParse} onClick={onParse}>
            {parsing ? 'Parsing…' : 'Parse Now'}
          </button>
        </div>
      )}
      <section className="rounded-box border border-base-300 p-2" aria-label="Elite Insights JSON">
        <h2 className="mb-2 font-semibold">Elite Insights JSON (.json.gz decompressed)</h2>
        {count === 0 ? (
          <p className="text-sm opacity-70">No JSON payload available.</p>
        ) : (
          <div ref={scroller} className="overflow-auto rounded bg-base-200 font-mono text-xs" style={{ height: '50vh' }}>
            <div style={{ height: drawn.total, position: 'relative' }}>
              {drawn.rows.map((line) => (
                <div key={line} className="absolute left-0 whitespace-pre px-2" style={{ top: line * JSON_LINE_PX, height: JSON_LINE_PX, lineHeight: `${JSON_LINE_PX}px` }}>
                  {text.line(line)}
                </div>
              ))}
            </div>
          </div>
        )}
      </section>
    </div>
  )
}
