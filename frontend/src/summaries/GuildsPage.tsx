import { useMemo } from 'react'
import { useLocale } from '../locale/LocaleProvider'
import { DataTable } from '../table'
import { guildColumns } from './columns'
import { GuildDetailDialog } from './details'
import { useStartGroup } from './startGroup'
import { summaryHeader, SummaryFrame, TABLE_HEIGHT } from './SummaryFrame'
import { useDetailReads } from './detailQueries'
import { useSummaryPageStore } from './summaryPageStore'
import type { GuildSummary } from './types'
import { usePagedSummaryPage } from './useSummaryData'

const rowId = (row: GuildSummary) => row.guildId
// Rows hold the small emblem (3rem) with the cell padding.
const GUILD_ROW_HEIGHT = 64

export function GuildsPage() {
  const { locale } = useLocale()
  const page = usePagedSummaryPage<GuildSummary>('guilds')
  const reads = useDetailReads('guild', page.f)
  const startGroup = useStartGroup()

  const columns = useMemo(
    () =>
      guildColumns({
        locale,
        createGroup: startGroup.guild,
        openDetail: (guildId) => reads.open(guildId, () => useSummaryPageStore.getState().setSelectedGuild(guildId)),
        prefetchDetail: reads.prefetch,
      }),
    [locale, startGroup, reads],
  )

  return (
    <SummaryFrame testId="guilds-page" error={page.error} shown={!page.tableProps.loading}>
      <DataTable<GuildSummary>
        {...page.tableProps}
        columns={columns}
        enableRowSelection={false}
        getRowId={rowId}
        settingsKey="guildsTable"
        headerLeft={summaryHeader(page.rows.length, page.total, 'guilds', locale)}
        rowHeight={GUILD_ROW_HEIGHT}
        height={TABLE_HEIGHT}
      />
      <GuildDetailDialog f={page.f} rows={page.rows} />
    </SummaryFrame>
  )
}
