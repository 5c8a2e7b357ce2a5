import { useCallback, useMemo } from 'react'
import { useLocale } from '../locale/LocaleProvider'
import { DataTable, type BulkAction } from '../table'
import { playerColumns } from './columns'
import { PlayerDetailDialog } from './details'
import { useStartGroup } from './startGroup'
import { summaryHeader, SummaryFrame, TABLE_HEIGHT, useOpenInLogs } from './SummaryFrame'
import { useDetailReads } from './detailQueries'
import { useSummaryPageStore } from './summaryPageStore'
import type { PlayerSummary } from './types'
import { usePagedSummaryPage } from './useSummaryData'

const rowId = (row: PlayerSummary) => row.account

export function PlayersPage() {
  const { locale } = useLocale()
  const page = usePagedSummaryPage<PlayerSummary>('players')
  const reads = useDetailReads('player', page.f)
  const openInLogs = useOpenInLogs()
  const startGroup = useStartGroup()

  const columns = useMemo(
    () =>
      playerColumns({
        locale,
        openInLogs: (account) => openInLogs({ query: account }),
        openDetail: (account) => reads.open(account, () => useSummaryPageStore.getState().setSelectedPlayer(account)),
        prefetchDetail: reads.prefetch,
      }),
    [locale, openInLogs, reads],
  )
  const createGroup = useCallback((selected: PlayerSummary[]) => startGroup.roster(selected.map((r) => r.account)), [startGroup])
  const bulkActions = useMemo<BulkAction<PlayerSummary>[]>(() => [{ label: 'Create group', icon: 'group', variant: 'accent', action: createGroup }], [createGroup])

  return (
    <SummaryFrame testId="players-page" error={page.error} shown={!page.tableProps.loading}>
      <DataTable<PlayerSummary>
        {...page.tableProps}
        columns={columns}
        bulkActions={bulkActions}
        getRowId={rowId}
        settingsKey="playersTable"
        headerLeft={summaryHeader(page.rows.length, page.total, 'players', locale)}
        height={TABLE_HEIGHT}
      />
      <PlayerDetailDialog f={page.f} />
    </SummaryFrame>
  )
}
