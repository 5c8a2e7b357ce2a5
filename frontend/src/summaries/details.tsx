import type { ReactNode } from 'react'
import { useQuery, type UseQueryResult } from '@tanstack/react-query'
import { errorText, openUrl } from '../bridge'
import { WIKI_URL } from '../game'
import { Icon } from '../icons'
import { serviceBase } from '../shell/services'
import { useLocale } from '../locale/LocaleProvider'
import { Dialog } from '../ui/Dialog'
import { Loader } from '../ui/Loader'
import { ROLE_ICONS } from './cells'
import { OutcomeChart, ProfessionChart } from './lazyCharts'
import { detailQueries } from './detailQueries'
import { durationText, encounterName, grouped, percentText, guildLabel, guildTagText, professionDistribution, wikiLink } from './format'
import { GuildEmblem } from './GuildEmblem'
import { useSummaryPageStore } from './summaryPageStore'
import type { GuildSummary, PlayerDetail } from './types'

const DETAIL_ERROR = 'Failed to load local log summary'

function Card({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="rounded-box bg-base-200 p-3" data-testid="summary-card">
      <div className="text-xs opacity-70">{label}</div>
      <div className="text-lg font-semibold">{children}</div>
    </div>
  )
}

const Cards = ({ children }: { children: ReactNode }) => <div className="grid grid-cols-2 gap-2 md:grid-cols-4">{children}</div>

function DetailDialog<T>({ title, query, onClose, children }: { title: string; query: UseQueryResult<T | null> | null; onClose: () => void; children: (data: T) => ReactNode }) {
  let body: ReactNode
  if (!query || query.isPending) body = <Loader />
  else if (query.isError) body = <p role="alert" className="alert alert-error">{errorText(query.error, DETAIL_ERROR)}</p>
  else if (query.data === null || query.data === undefined) body = <p className="opacity-70">No data found.</p>
  else body = children(query.data)
  return (
    <Dialog open={query !== null} onOpenChange={(open) => !open && onClose()} title={title} className="w-[min(72rem,calc(100vw-2rem))]! max-w-none">
      <div className="flex flex-col gap-3">{body}</div>
    </Dialog>
  )
}

/** A player's or guild's two charts side by side. */
function SideCharts({ detail }: { detail: Pick<PlayerDetail, 'professionCounts' | 'bossCounts'> }) {
  return (
    <div className="flex flex-col gap-3 lg:flex-row">
      <ProfessionChart title="Specializations" counts={detail.professionCounts} />
      <OutcomeChart title="Boss Outcomes" counts={detail.bossCounts} />
    </div>
  )
}

// The player's number cards after the first row, four to a row.
const PLAYER_CARD_ROWS: Array<Array<[string, keyof PlayerDetail]>> = [
  [['Power Damage', 'powerDamage'], ['Condi Damage', 'condiDamage'], ['Breakbar Damage', 'breakbarDamage'], ['Damage Taken', 'damageTaken']],
  [['Barrier Damage Taken', 'barrierDamageTaken'], ['Evaded', 'evadedCount'], ['Dodged', 'dodgeCount'], ['Blocked', 'blockedCount']],
  [['Downed', 'downCount'], ['Dead', 'deadCount'], ['Cleanses', 'conditionCleansesCount'], ['Resurrects', 'resurrectCount']],
]

/** A player's cards and charts. */
export function PlayerDetailBody({ d }: { d: PlayerDetail }) {
  const { locale } = useLocale()
  const n = (value: unknown) => grouped(value, locale)
  return (
    <>
      <Cards>
        <Card label="EVTCs">{n(d.evtcCount)}</Card>
        <Card label="Appearance">{percentText(d.appearancePct)}</Card>
        <Card label="Characters">{n(d.characterCount)}</Card>
        <Card label="Roles">
          <span className="flex flex-wrap gap-1">
            {ROLE_ICONS.map((role) => (
              <span key={role.key} className="badge gap-1" title={role.title}>
                <Icon name={role.icon} size="sm" aria-label={role.title} />
                {n(d[role.key])}
              </span>
            ))}
          </span>
        </Card>
      </Cards>
      {PLAYER_CARD_ROWS.map((row) => (
        <Cards key={row[0][1]}>
          {row.map(([label, key]) => (
            <Card key={key} label={label}>
              {n(d[key])}
            </Card>
          ))}
        </Cards>
      ))}
      <SideCharts detail={d} />
    </>
  )
}

export function PlayerDetailDialog({ f }: { f: string }) {
  const account = useSummaryPageStore((s) => s.selectedPlayer)
  const close = () => useSummaryPageStore.getState().setSelectedPlayer(null)
  const query = useQuery({ ...detailQueries.player(account, f), enabled: account !== null })
  return (
    <DetailDialog title={`Player — ${account ?? ''}`} query={account === null ? null : query} onClose={close}>
      {(d) => <PlayerDetailBody d={d} />}
    </DetailDialog>
  )
}

export function GuildDetailDialog({ f, rows }: { f: string; rows: readonly GuildSummary[] }) {
  const { locale } = useLocale()
  const guildId = useSummaryPageStore((s) => s.selectedGuild)
  const close = () => useSummaryPageStore.getState().setSelectedGuild(null)
  const query = useQuery({ ...detailQueries.guild(guildId, f), enabled: guildId !== null })
  const row = rows.find((r) => r.guildId === guildId)
  return (
    <DetailDialog title={`Guild — ${guildLabel(row)}`} query={guildId === null ? null : query} onClose={close}>
      {(d) => (
        <>
          <div className="flex items-center gap-3">
            <GuildEmblem emblemJson={d.emblemJson ?? row?.emblemJson} tag={d.guildTag ?? row?.guildTag} name={d.guildName ?? row?.guildName} size="large" />
            <div className="flex-1">
              <Cards>
                <Card label="EVTCs">{grouped(d.evtcCount, locale)}</Card>
                <Card label="Players">{grouped(d.playerCount, locale)}</Card>
                <Card label="Characters">{grouped(d.characterCount, locale)}</Card>
                <Card label="Tag">{guildTagText(d)}</Card>
              </Cards>
            </div>
          </div>
          <SideCharts detail={d} />
        </>
      )}
    </DetailDialog>
  )
}

function openWiki(url: string) {
  openUrl(url).catch(() => window.open(url, '_blank', 'noopener,noreferrer'))
}

export function BossDetailDialog({ f }: { f: string }) {
  const { locale } = useLocale()
  const logId = useSummaryPageStore((s) => s.selectedBoss)
  const close = () => useSummaryPageStore.getState().setSelectedBoss(null)
  const query = useQuery({ ...detailQueries.boss(logId, f), enabled: logId !== null })
  const name = logId === null ? '' : encounterName(logId)
  // The build's wiki address; the game's own when the page runs without one.
  const wiki = wikiLink(serviceBase('wiki') ?? WIKI_URL, name)
  return (
    <DetailDialog title={`Boss — ${name}`} query={logId === null ? null : query} onClose={close}>
      {(d) => (
        <>
          <Cards>
            <Card label="EVTCs">{grouped(d.evtcCount, locale)}</Card>
            <Card label="Players">{grouped(d.uniquePlayers, locale)}</Card>
            <Card label="Success / Fail">{`${grouped(d.successCount, locale)} / ${grouped(d.failCount, locale)}`}</Card>
            <Card label="Time Spent">{durationText(d.timeSpentMs)}</Card>
          </Cards>
          <a
            href={wiki}
            target="_blank"
            rel="noopener noreferrer"
            className="link link-accent inline-flex w-fit items-center gap-1"
            onClick={(event) => {
              event.preventDefault()
              openWiki(wiki)
            }}
          >
            <Icon name="link" size="sm" decorative />
            Open Wiki Page
          </a>
          <ProfessionChart title="Profession Distribution" counts={professionDistribution(d.players)} />
        </>
      )}
    </DetailDialog>
  )
}
