import { useEffect, useRef } from 'react'
import { selectColumn, type DataTableColumn } from '../table'
import { Icon } from '../icons'
import { RoleHeader, ROLE_ICONS, SpecializationChips } from './cells'
import { countWithShare, durationText, encounterName, evtcWithAppearance, grouped, guildNameText, guildTagText } from './format'
import { GuildEmblem } from './GuildEmblem'
import type { BossSummary, GuildSummary, PlayerSummary } from './types'

function ActionButton({ title, icon, onClick }: { title: string; icon: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="btn btn-ghost btn-xs btn-square"
      title={title}
      aria-label={title}
      onClick={(event) => {
        event.stopPropagation()
        onClick()
      }}
    >
      <Icon name={icon} size="sm" decorative />
    </button>
  )
}

// How long the pointer or the focus rests on a name before its detail is asked
// ahead: a pointer passing over the rows asks nothing.
const INTENT_MS = 80

function OpenButton({ title, text, onClick, onIntent }: { title: string; text: string; onClick: () => void; onIntent?: () => void }) {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  const rest = () => {
    clearTimeout(timer.current)
    if (onIntent) timer.current = setTimeout(onIntent, INTENT_MS)
  }
  const leave = () => clearTimeout(timer.current)
  useEffect(() => leave, [])
  return (
    <button
      type="button"
      className="link link-hover block max-w-full truncate text-left"
      title={title}
      onPointerEnter={rest}
      onPointerLeave={leave}
      onFocus={rest}
      onBlur={leave}
      onClick={(event) => {
        event.stopPropagation()
        onClick()
      }}
    >
      {text}
    </button>
  )
}

/** The not sortable, always shown column of a row's one action button. */
function actionsColumn<T>(title: string, icon: string, run: (record: T) => void): DataTableColumn<T> {
  return { id: 'actions', header: 'Actions', width: 110, sortable: false, hideable: false, cell: (r) => <ActionButton title={title} icon={icon} onClick={() => run(r)} /> }
}

export interface PlayerColumnContext {
  locale: string
  openInLogs: (account: string) => void
  openDetail: (account: string) => void
  prefetchDetail?: (account: string) => void
}

export function playerColumns({ locale, openInLogs, openDetail, prefetchDetail }: PlayerColumnContext): DataTableColumn<PlayerSummary>[] {
  return [
    selectColumn<PlayerSummary>(),
    actionsColumn<PlayerSummary>('Open player in logs page', 'log', (r) => openInLogs(r.account)),
    {
      id: 'account',
      header: 'Account',
      width: 220,
      accessor: 'account',
      cell: (r) => <OpenButton title="Open player summary" text={r.account} onClick={() => openDetail(r.account)} onIntent={prefetchDetail && (() => prefetchDetail(r.account))} />,
    },
    { id: 'evtcCount', header: 'EVTCs', width: 120, accessor: 'evtcCount', cell: (r) => evtcWithAppearance(r.evtcCount, r.appearancePct, locale) },
    ...ROLE_ICONS.map((role) => ({
      id: role.key,
      header: <RoleHeader icon={role.icon} title={role.title} />,
      width: 80,
      accessor: role.key,
      cell: (r: PlayerSummary) => grouped(r[role.key], locale),
    })),
    // The core has no order of specialisations, so this column does not sort.
    { id: 'specializations', header: 'Specializations', width: 400, sortable: false, cell: (r) => <SpecializationChips counts={r.professionCounts} /> },
  ]
}

export interface GuildColumnContext {
  locale: string
  createGroup: (guild: GuildSummary) => void
  openDetail: (guildId: string) => void
  prefetchDetail?: (guildId: string) => void
}

export function guildColumns({ locale, createGroup, openDetail, prefetchDetail }: GuildColumnContext): DataTableColumn<GuildSummary>[] {
  return [
    actionsColumn<GuildSummary>('Create group', 'group', createGroup),
    {
      id: 'emblem',
      header: 'Emblem',
      width: 90,
      sortable: false,
      cell: (r) => <GuildEmblem emblemJson={r.emblemJson} tag={r.guildTag} name={r.guildName} />,
    },
    {
      id: 'guildTag',
      header: 'Tag',
      width: 120,
      accessor: 'guildTag',
      cell: (r) => <OpenButton title="Open guild summary" text={guildTagText(r)} onClick={() => openDetail(r.guildId)} onIntent={prefetchDetail && (() => prefetchDetail(r.guildId))} />,
    },
    {
      id: 'guildName',
      header: 'Name',
      width: 260,
      accessor: 'guildName',
      cell: (r) => <OpenButton title="Open guild summary" text={guildNameText(r)} onClick={() => openDetail(r.guildId)} onIntent={prefetchDetail && (() => prefetchDetail(r.guildId))} />,
    },
    { id: 'evtcCount', header: 'EVTCs', width: 110, accessor: 'evtcCount', cell: (r) => grouped(r.evtcCount, locale) },
    { id: 'playerCount', header: 'Players', width: 110, accessor: 'playerCount', cell: (r) => grouped(r.playerCount, locale) },
    { id: 'characterCount', header: 'Characters', width: 110, accessor: 'characterCount', cell: (r) => grouped(r.characterCount, locale) },
  ]
}

export interface BossColumnContext {
  locale: string
  openInLogs: (logId: number) => void
  openDetail: (logId: number) => void
  prefetchDetail?: (logId: number) => void
}

const durationColumn = (id: keyof BossSummary & string, header: string): DataTableColumn<BossSummary> => ({
  id,
  header,
  width: 110,
  accessor: id,
  cell: (r) => durationText(r[id] as number | null),
})

export function bossColumns({ locale, openInLogs, openDetail, prefetchDetail }: BossColumnContext): DataTableColumn<BossSummary>[] {
  return [
    actionsColumn<BossSummary>('Open encounter in logs page', 'log', (r) => openInLogs(r.logId)),
    {
      id: 'name',
      header: 'Name',
      width: 220,
      accessor: (r) => encounterName(r.logId),
      cell: (r) => <OpenButton title="Open boss summary" text={encounterName(r.logId)} onClick={() => openDetail(r.logId)} onIntent={prefetchDetail && (() => prefetchDetail(r.logId))} />,
    },
    { id: 'evtcCount', header: 'EVTCs', width: 100, accessor: 'evtcCount', cell: (r) => grouped(r.evtcCount, locale) },
    { id: 'uniquePlayers', header: 'Players', width: 100, accessor: 'uniquePlayers', cell: (r) => grouped(r.uniquePlayers, locale) },
    { id: 'successCount', header: 'Successes', width: 140, accessor: 'successCount', cell: (r) => countWithShare(r.successCount, r.evtcCount, locale) },
    { id: 'failCount', header: 'Fails', width: 140, accessor: 'failCount', cell: (r) => countWithShare(r.failCount, r.evtcCount, locale) },
    durationColumn('fastestSuccessMs', 'Fastest'),
    durationColumn('slowestSuccessMs', 'Slowest'),
    durationColumn('avgSuccessDurationMs', 'Avg Success'),
    durationColumn('avgFailDurationMs', 'Avg Fail'),
    durationColumn('timeSpentMs', 'Time Spent'),
  ]
}
