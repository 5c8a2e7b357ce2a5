import { useRef, type Key, type ReactNode } from 'react'
import { useVirtualizer } from '@tanstack/react-virtual'

export interface VirtualListProps<T> {
  items: readonly T[]
  itemKey: (item: T, index: number) => Key
  /** The height of every item with its gap, in pixels; the item's content fills it. */
  itemSize: number
  renderItem: (item: T, index: number) => ReactNode
  /** Classes of the scroll area; it needs a bounded height (max-h-…). */
  className?: string
  /** Classes of each list item; a gap goes in its padding, inside the item's height. */
  itemClassName?: string
  testId?: string
  label?: string
  /**
   * The scroll area's height as the page's layout will give it, if known: the
   * first drawing then holds the items the area shows, instead of a few that
   * are drawn again once the area was measured.
   */
  expectedHeight?: number
}

// Items drawn beyond the visible ones, so a quick scroll seldom shows a gap.
const OVERSCAN = 8

/**
 * A list of any length that keeps only the items in view (and a few more) in
 * the document: hundreds of entries cost what a screenful costs. The items
 * share one fixed height, so nothing is measured while the list is drawn.
 * Each item states its place in the whole list for assistive technology.
 */
export function VirtualList<T>({ items, itemKey, itemSize, renderItem, className, itemClassName, testId, label, expectedHeight }: VirtualListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null)
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => itemSize,
    overscan: OVERSCAN,
    initialRect: { width: 0, height: expectedHeight ?? 0 },
  })
  return (
    <div ref={scroller} className={`overflow-y-auto ${className ?? ''}`} data-virtual-list="">
      <ul className="relative" style={{ height: virtualizer.getTotalSize() }} data-testid={testId} aria-label={label}>
        {virtualizer.getVirtualItems().map((row) => {
          const item = items[row.index]
          return (
            <li
              key={itemKey(item, row.index)}
              data-index={row.index}
              aria-setsize={items.length}
              aria-posinset={row.index + 1}
              className={`absolute top-0 left-0 w-full ${itemClassName ?? ''}`}
              style={{ height: itemSize, transform: `translateY(${row.start}px)` }}
            >
              {renderItem(item, row.index)}
            </li>
          )
        })}
      </ul>
    </div>
  )
}
