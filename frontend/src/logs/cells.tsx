import type { MouseEvent, ReactNode } from 'react'
import { instabilityById, instabilityIcon, modeById, professionSlug } from '../game'
import { plainIcon } from '../icons'
import { openUrl } from '../bridge'
import type { PatchRow } from '../patches/patches'
import type { TagRecord } from '../tags/types'
import { healthText, statusBadge } from './format'
import { tagIdsOf, useLogTagsStore } from './logTagsStore'
import type { GroupMatchEntry, StoredLocalLog } from './types'

// The drawings of a log row's cells. Each is a plain function giving host
// elements, or text where the cell is text: a table draws about ten new rows
// of 18 cells on every scrolled frame, and each component, hook, wrapper and
// empty box in a cell was paid for in every one of them. What a row shows only
// on hover or focus (the players, the full date, a failure's reason) is not
// drawn here: its trigger names it in `data-card`, and one card for the whole
// table draws it when asked (see `RowCards`).

/** The attributes that make an element the trigger of a row's hover card. */
export type CardKind = 'players' | 'date' | 'status'
const card = (kind: CardKind, log: StoredLocalLog) => ({ 'data-card': kind, 'data-path': log.path })

export function resultCell(log: StoredLocalLog): ReactNode {
  if (log.success === true) return plainIcon('checkmark', 'sm', { className: 'text-success', label: 'Success', tone: 'success' })
  if (log.success !== false) return '—'
  return (
    <span className="flex items-center gap-1 text-error">
      {plainIcon('close', 'sm', { label: 'Fail', tone: 'error' })}
      {healthText(log.encounterHealthPercent)}
    </span>
  )
}

export function modeCell(id: number | null): ReactNode {
  const mode = modeById(id ?? 0)
  return <span className={`font-semibold ${mode?.styleKey ?? 'text-nm'}`}>{mode?.acronym ?? 'NM'}</span>
}

function openInstability(event: MouseEvent<HTMLButtonElement>) {
  event.stopPropagation()
  const entry = instabilityById(Number(event.currentTarget.dataset.id))
  if (entry) window.open(entry.link, '_blank', 'noopener,noreferrer')
}

export function instabilitiesCell(ids: number[] | null): ReactNode {
  const shown = (ids ?? []).filter((id) => instabilityIcon(id))
  if (shown.length === 0) return null
  return (
    <span className="flex gap-0.5">
      {shown.map((id) => {
        const name = instabilityById(id)?.name ?? `Instability ${id}`
        return (
          <button key={id} type="button" title={name} aria-label={name} className="size-5" data-id={id} onClick={openInstability}>
            <img src={instabilityIcon(id)} alt="" className="size-5 rounded" />
          </button>
        )
      })}
    </span>
  )
}

export function professionCell(id: number | null): ReactNode {
  const slug = professionSlug(id)
  return slug ? plainIcon(slug, 'md') : '-'
}

export function playersCell(log: StoredLocalLog): ReactNode {
  return (
    <button type="button" className="btn btn-ghost btn-xs" {...card('players', log)}>
      {log.playerCount ?? 0}
    </button>
  )
}

export function groupsCell(groups: GroupMatchEntry[]): ReactNode {
  if (groups.length === 0) return null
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

function openPatchNotes(event: MouseEvent<HTMLButtonElement>) {
  event.stopPropagation()
  const url = event.currentTarget.dataset.url
  if (url) void openUrl(url).catch(() => {})
}

export function patchCell(era: PatchRow | null): ReactNode {
  if (!era) return '—'
  return (
    <button type="button" className="link link-hover truncate" title="Open patch notes in browser" data-url={era.notesUrl || undefined} onClick={openPatchNotes}>
      {era.name}
    </button>
  )
}

export function tagsCell(log: StoredLocalLog, tags: Map<string, TagRecord>): ReactNode {
  const manage = (
    <button
      key="manage"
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
  )
  const shown = tagIdsOf(log.tagIds).filter((id) => tags.has(id))
  if (shown.length === 0) return manage
  return (
    <span className="flex items-center gap-1 overflow-hidden">
      {shown.map((id) => {
        const tag = tags.get(id)!
        return (
          <span key={id} className="badge badge-sm gap-1 border-0 text-white" style={{ backgroundColor: tag.color || '#6B7280' }}>
            {plainIcon(tag.icon || 'star', 'xs', { decorative: true, tone: 'white' })}
            {tag.name}
          </span>
        )
      })}
      {manage}
    </span>
  )
}

export function dateCell(log: StoredLocalLog, short: Intl.DateTimeFormat): ReactNode {
  if (!log.startTimeUnix) return '—'
  return (
    <span tabIndex={0} {...card('date', log)}>
      {short.format(new Date(log.startTimeUnix * 1000))}
    </span>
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

export function statusCell(log: StoredLocalLog): ReactNode {
  const badge = statusBadge(log.status)
  const failed = log.status === 'failed'
  const reason = failed && !!log.lastError?.trim()
  return (
    <span className={`badge badge-sm ${BADGE[badge.variant]}`} tabIndex={failed ? 0 : undefined} {...(reason ? card('status', log) : {})}>
      {badge.label}
    </span>
  )
}
