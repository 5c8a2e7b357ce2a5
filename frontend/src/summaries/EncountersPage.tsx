import { useMemo } from 'react'
import { keepPreviousData, useQuery } from '@tanstack/react-query'
import { invoke } from '../bridge'
import { useLocale } from '../locale/LocaleProvider'
import { DataTable } from '../table'
import { bossColumns } from './columns'
import { staleTimeMs, summaryKeys } from './constants'
import { BossDetailDialog } from './details'
import { summaryHeader, SummaryFrame, TABLE_HEIGHT, useOpenInLogs } from './SummaryFrame'
import { useDetailReads } from './detailQueries'
import { useSummaryPageStore } from './summaryPageStore'
import type { BossSummary } from './types'
import { listState, useSummaryCounts, useSummaryRefresh, useSummaryScope } from './useSummaryData'

const rowId = (row: BossSummary) => String(row.logId)
const NO_ROWS: BossSummary[] = []

export function EncountersPage() {
  const { locale } = useLocale()
  const f = useSummaryScope()
  const sorting = useSummaryPageStore((s) => s.bossesSorting)
  const setSorting = useSummaryPageStore((s) => s.setBossesSorting)
  const counts = useSummaryCounts(f)
  // Every boss at once: the table sorts them itself.
  const bosses = useQuery({
    queryKey: summaryKeys.bosses(f),
    queryFn: async () => {
      const rows = await invoke<BossSummary[]>('local_logs_summary_bosses', { params: JSON.parse(f) })
      return Array.isArray(rows) ? rows : []
    },
    staleTime: staleTimeMs,
    retry: false,
    placeholderData: keepPreviousData,
  })
  useSummaryRefresh(f)
  const state = listState(bosses, counts)
  const openInLogs = useOpenInLogs()
  const reads = useDetailReads('boss', f)

  const columns = useMemo(
    () =>
      bossColumns({
        locale,
        openInLogs: (logId) => openInLogs({ bosses: [String(logId)] }),
        openDetail: (logId) => reads.open(logId, () => useSummaryPageStore.getState().setSelectedBoss(logId)),
        prefetchDetail: reads.prefetch,
      }),
    [locale, openInLogs, reads],
  )
  const rows = bosses.data ?? NO_ROWS
  const total = counts.data?.bosses ?? 0

  return (
    <SummaryFrame testId="encounters-page" error={state.error} shown={!state.loading}>
      <DataTable<BossSummary>
        rows={rows}
        totalCount={total}
        columns={columns}
        enableRowSelection={false}
        getRowId={rowId}
        sorting={sorting}
        onSortingChange={setSorting}
        enableSettings
        settingsKey="encountersTable"
        headerLeft={summaryHeader(rows.length, total, 'encounters', locale)}
        onRefresh={() => void bosses.refetch()}
        refreshing={state.refreshing}
        loading={state.loading}
        height={TABLE_HEIGHT}
        scrollResetKey={f}
      />
      <BossDetailDialog f={f} />
    </SummaryFrame>
  )
}
