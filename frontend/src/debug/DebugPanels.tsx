import { useMemo, useRef } from 'react'
import { useVirtualizer } from '@tanstack/react-virtual'
import { detailTitle, labelLine, matchingIndexes, searchTexts, TAB_TEXT } from './labels'
import type { Item, ListTab } from './view'

export const LIST_ROW_PX = 56
export const LIST_OVERSCAN = 14
export const JSON_LINE_PX = 22
export const JSON_OVERSCAN = 24

// The search texts of a list, made on its first search and kept with it.
const textsOf = new WeakMap<readonly Item[], string[]>()

export function DebugListPanel({ tab, items, search, onSearch, selected, onSelect }: {
  tab: ListTab
  items: readonly Item[]
  search: string
  onSearch: (text: string) => void
  selected: number
  onSelect: (index: number) => void
}) {
  const text = TAB_TEXT[tab]
  const shown = useMemo(() => {
    if (!search.trim()) return matchingIndexes(tab, items, '')
    let texts = textsOf.get(items)
    if (!texts) {
      texts = searchTexts(tab, items)
      textsOf.set(items, texts)
    }
    return matchingIndexes(tab, items, search, texts)
  }, [tab, items, search])
  const scroller = useRef<HTMLDivElement>(null)
  const virtualizer = useVirtualizer({ count: shown.length, getScrollElement: () => scroller.current, estimateSize: () => LIST_ROW_PX, overscan: LIST_OVERSCAN })
  const item = items[selected]
  const hidden = shown.length !== items.length

  return (
    <div className="grid gap-3 lg:grid-cols-2" data-testid={`debug-panel-${tab}`}>
      <section className="flex min-w-0 flex-col gap-2 rounded-box border border-base-300 p-2" aria-label={text.title}>
        <div className="flex items-center justify-between">
          <h2 className="font-semibold">{text.title}</h2>
          <span className="text-sm opacity-70" data-testid="debug-count">
            {hidden ? `${shown.length} / ${items.length} total` : String(items.length)}
          </span>
        </div>
        <input type="search" className="input input-sm w-full" placeholder={text.placeholder} aria-label={text.placeholder} value={search} onChange={(e) => onSearch(e.target.value)} />
        <div ref={scroller} className="overflow-auto" style={{ height: '50vh' }}>
          {items.length === 0 ? (
            <p className="p-2 text-sm opacity-70">{text.empty}</p>
          ) : shown.length === 0 ? (
            <p className="p-2 text-sm opacity-70">No matches for current filter.</p>
          ) : (
            <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
              {virtualizer.getVirtualItems().map((row) => {
                const index = shown[row.index]
                const entry = items[index]
                return (
                  <button
                    key={index}
                    type="button"
                    aria-pressed={index === selected}
                    className={`absolute left-0 flex w-full flex-col items-start justify-center overflow-hidden rounded px-2 text-left ${index === selected ? 'bg-primary/20' : 'hover:bg-base-200'}`}
                    style={{ top: row.start, height: LIST_ROW_PX }}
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
  if (value === null || value === undefined) return []
  try {
    const text = JSON.stringify(value, null, 2)
    return text === undefined ? ['<failed to stringify JSON payload>'] : text.split('\n')
  } catch {
    return ['<failed to stringify JSON payload>']
  }
}

export function DebugJsonPanel({ eiJson, available, parsing, canParse, onParse }: {
  eiJson: unknown
  available: boolean
  parsing: boolean
  canParse: boolean
  onParse: () => void
}) {
  const lines = useMemo(() => jsonLines(eiJson), [eiJson])
  const scroller = useRef<HTMLDivElement>(null)
  const virtualizer = useVirtualizer({ count: lines.length, getScrollElement: () => scroller.current, estimateSize: () => JSON_LINE_PX, overscan: JSON_OVERSCAN })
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
        {lines.length === 0 ? (
          <p className="text-sm opacity-70">No JSON payload available.</p>
        ) : (
          <div ref={scroller} className="overflow-auto rounded bg-base-200 font-mono text-xs" style={{ height: '50vh' }}>
            <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
              {virtualizer.getVirtualItems().map((row) => (
                <div key={row.index} className="absolute left-0 whitespace-pre px-2" style={{ top: row.start, height: JSON_LINE_PX, lineHeight: `${JSON_LINE_PX}px` }}>
                  {lines[row.index]}
                </div>
              ))}
            </div>
          </div>
        )}
      </section>
    </div>
  )
}
