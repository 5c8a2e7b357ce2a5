import { useCallback, type ReactNode } from 'react'
import { useNavigate } from '@tanstack/react-router'
import { LogFilterBar, useFiltersStore, type LogFilters } from '../filters'

/** A summary page: the filter bar (no suggestions), then the table or the list's error. */
export function SummaryFrame({ testId, error, children }: { testId: string; error: string | null; children: ReactNode }) {
  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4" data-testid={testId}>
      <LogFilterBar />
      {error !== null ? (
        <div role="alert" className="alert alert-error">
          {error}
        </div>
      ) : (
        children
      )}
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
