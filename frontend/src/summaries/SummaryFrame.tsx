import { memo, useCallback, type ReactNode } from 'react'
import { useNavigate } from '@tanstack/react-router'
import { LogFilterBar, useFiltersStore, type LogFilters } from '../filters'
import { usePreloadCharts } from './lazyCharts'
import { DetailWarmUp } from './warmUp'

// The bar reads the filters from their store: a page's own changes (a sort, an
// open detail, another page of rows) need not draw its many controls again.
const FilterBar = memo(LogFilterBar)

/**
 * A summary page: the filter bar (no suggestions), then the table or the
 * list's error. Once `shown` (the rows are on screen) the detail charts load,
 * and a detail is drawn once out of sight to warm them.
 */
export function SummaryFrame({ testId, error, shown, children }: { testId: string; error: string | null; shown: boolean; children: ReactNode }) {
  usePreloadCharts(shown)
  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4" data-testid={testId}>
      <FilterBar />
      {error !== null ? (
        <div role="alert" className="alert alert-error">
          {error}
        </div>
      ) : (
        children
      )}
      <DetailWarmUp ready={shown} />
    </div>
  )
}

/** Sets part of the filter record and shows the logs page with it. */
export function useOpenInLogs() {
  const navigate = useNavigate()
  return useCallback(
    (changes: Partial<LogFilters>) => {
      useFiltersStore.getState().updateFilters(changes)
      void navigate({ to: '/logs' })
    },
    [navigate],
  )
}

export const TABLE_HEIGHT = 'calc(100vh - 16rem)'

/** "Showing {n} of {total} {noun}", or "No {noun} found". */
export function summaryHeader(shown: number, total: number, noun: string, locale: string): string {
  return shown === 0 ? `No ${noun} found` : `Showing ${shown.toLocaleString(locale)} of ${total.toLocaleString(locale)} ${noun}`
}
