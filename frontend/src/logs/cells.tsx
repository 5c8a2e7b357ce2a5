import type { ReactElement, ReactNode } from 'react'
import { instabilityById, instabilityIcon, modeById, professionSlug } from '../game'
import { Icon } from '../icons'
import { openUrl } from '../bridge'
import { dateFormat } from '../locale/formats'
import { HoverPopup, type TriggerProps } from '../ui/HoverPopup'
import type { PatchRow } from '../patches/patches'
import type { TagRecord } from '../tags/types'
import { healthText, statusBadge } from './format'
import { tagIdsOf, useLogTagsStore } from './logTagsStore'
import type { GroupMatchEntry, StoredLocalLog, StoredLocalLogPlayer } from './types'

function Hover({ trigger, children, title }: { trigger: ReactElement<TriggerProps>; children: ReactNode; title: string }) {
  return (
    <HoverPopup trigger={trigger} className="z-50 max-w-[90vw] rounded-box border border-base-300 bg-base-100 p-3 text-sm shadow-lg">
      <div className="mb-1 font-semibold">{title}</div>
      {children}
    </HoverPopup>
  )
}

export function ResultCell({ log }: { log: StoredLocalLog }) {
  if (log.success === true) return <span className="text-success"><Icon name="checkmark" size="sm" aria-label="Success" /></span>
  if (log.success === false) {
    const health = healthText(log.encounterHealthPercent)
    return (
      <span className="flex items-center gap-1 text-error">
        <Icon name="close" size="sm" aria-label="Fail" />
        {health}
      </span>
    )
  }
  return <span>—</span>
}

export function ModeCell({ id }: { id: number | null }) {
  const mode = modeById(id ?? 0)
  return <span className={`font-semibold ${mode?.styleKey ?? 'text-nm'}`}>{mode?.acronym ?? 'NM'}</span>
}

export function InstabilitiesCell({ ids }: { ids: number[] | null }) {
  return (
    <span className="flex gap-0.5">
      {(ids ?? []).map((id) => {
        const icon = instabilityIcon(id)
        if (!icon) return null
        const entry = instabilityById(id)
        const name = entry?.name ?? `Instability ${id}`
        return (
          <button
            key={id}
            type="button"
            title={name}
            aria-label={name}
            className="size-5"
            onClick={(e) => {
              e.stopPropagation()
              if (entry) window.open(entry.link, '_blank', 'noopener,noreferrer')
            }}
          >
            <img src={icon} alt="" className="size-5 rounded" />
          </button>
        )
      })}
    </span>
  )
}

export function ProfessionCell({ id }: { id: number | null }) {
  const slug = professionSlug(id)
  return slug ? <Icon name={slug} size="md" /> : <span>-</span>
}

function PlayerLine({ player, locale }: { player: StoredLocalLogPlayer; locale: string }) {
  const slug = professionSlug(player.professionId)
  const dps = typeof player.dps === 'number' && Number.isFinite(player.dps) ? `(${Math.round(player.dps).toLocaleString(locale)})` : ''
  return (
    <div className="flex items-start gap-1.5 py-0.5">
      <Icon name={slug ?? 'profile'} size="sm" />
      <div className="min-w-0">
        <div className="flex items-center gap-1">
          <span>{player.account}</span>
          {player.guildTag && <span className="opacity-70">[{player.guildTag}]</span>}
          {player.hasCommanderTag && <Icon name="commander" size="xs" />}
        </div>
        <div className="text-xs opacity-70">{player.characterName ? `${player.characterName} ${dps}`.trim() : dps}</div>
      </div>
    </div>
  )
}

/** Players grouped by subgroup, groups ascending, players by account. */
export function playerGroups(players: readonly StoredLocalLogPlayer[]): Array<[number, StoredLocalLogPlayer[]]> {
  const groups = new Map<number, StoredLocalLogPlayer[]>()
  for (const p of players) {
    const n = p.subgroup ?? 0
    if (!groups.has(n)) groups.set(n, [])
    groups.get(n)!.push(p)
  }
  return [...groups]
    .sort((a, b) => a[0] - b[0])
    .map(([n, list]) => [n, [...list].sort((a, b) => (a.account ?? '').localeCompare(b.account ?? ''))])
}

// The card's content is its own component, so the players are grouped only when it shows.
function PlayersCard({ log, locale }: { log: StoredLocalLog; locale: string }) {
  const players = log.players ?? []
  if (players.length === 0) return <p>{(log.playerCount ?? 0) > 0 ? 'Players unavailable until this log is reparsed' : 'No players'}</p>
  const groups = playerGroups(players)
  return (
    <div className="grid gap-3" style={{ gridTemplateColumns: `repeat(${Math.min(groups.length, 5)}, minmax(10rem, 1fr))` }}>
      {groups.map(([n, list]) => (
        <div key={n}>
          {groups.length > 1 && <div className="mb-1 text-xs font-semibold opacity-80">Group {n}</div>}
          {list.map((p, i) => <PlayerLine key={`${p.account}-${i}`} player={p} locale={locale} />)}
        </div>
      ))}
    </div>
  )
}

export function PlayersCell({ log, locale }: { log: StoredLocalLog; locale: string }) {
  return (
    <Hover title="Players" trigger={<button type="button" className="btn btn-ghost btn-xs">{log.playerCount ?? 0}</button>}>
      <PlayersCard log={log} locale={locale} />
    </Hover>
  )
}

export function GroupsCell({ groups }: { groups: GroupMatchEntry[] }) {
  return (
    <span className="flex flex-wrap gap-1">
      {groups.map((g) => (
        <span key={g.groupId} className="badge badge-sm border-0 text-white" style={{ backgroundColor: g.color || '#64748B' }} title={g.groupType === 'guild' ? 'Guild group' : 'Team group'}>
          {g.name || g.label}
        </span>
      ))}
    </span>
  )
}

export function PatchCell({ era }: { era: PatchRow | null }) {
  if (!era) return <span>—</span>
  return (
    <button
      type="button"
      className="link link-hover truncate"
      title="Open patch notes in browser"
      onClick={(e) => {
        e.stopPropagation()
        if (era.notesUrl) void openUrl(era.notesUrl).catch(() => {})
      }}
    >
      {era.name}
    </button>
  )
}

export function TagsCell({ log, tags }: { log: StoredLocalLog; tags: Map<string, TagRecord> }) {
  return (
    <span className="flex items-center gap-1 overflow-hidden">
      {tagIdsOf(log.tagIds).map((id) => {
        const tag = tags.get(id)
        if (!tag) return null
        return (
          <span key={id} className="badge badge-sm gap-1 border-0 text-white" style={{ backgroundColor: tag.color || '#6B7280' }}>
            <Icon name={tag.icon || 'star'} size="xs" decorative />
            {tag.name}
          </span>
        )
      })}
      <button
        type="button"
        className="btn btn-circle btn-ghost btn-xs"
        title="Manage tags"
        aria-label="Manage tags"
        onClick={(e) => {
          e.stopPropagation()
          void useLogTagsStore.getState().openManageLogTags(log)
        }}
      >
        +
      </button>
    </span>
  )
}

const FULL_DATE: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' }
// What toLocaleDateString writes.
const SHORT_DATE: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'numeric', day: 'numeric' }

export function DateCell({ seconds, locale }: { seconds: number | null; locale: string }) {
  if (!seconds) return <span>—</span>
  const date = new Date(seconds * 1000)
  return (
    <Hover title={dateFormat(locale, FULL_DATE).format(date)} trigger={<span tabIndex={0}>{dateFormat(locale, SHORT_DATE).format(date)}</span>}>
      {null}
    </Hover>
  )
}

const BADGE: Record<string, string> = {
  default: 'badge-neutral',
  warning: 'badge-warning',
  accent: 'badge-accent',
  info: 'badge-info',
  success: 'badge-success',
  error: 'badge-error',
}

export function StatusCell({ log }: { log: StoredLocalLog }) {
  const badge = statusBadge(log.status)
  const el = <span className={`badge badge-sm ${BADGE[badge.variant]}`} tabIndex={log.status === 'failed' ? 0 : undefined}>{badge.label}</span>
  const reason = log.lastError?.trim()
  if (log.status !== 'failed' || !reason) return el
  return (
    <Hover title={`${badge.label} Reason`} trigger={el}>
      {/* Shown as text: an error may carry markup from a file name or the parser. */}
      <p className="max-w-md whitespace-pre-wrap break-words">{reason}</p>
    </Hover>
  )
}
