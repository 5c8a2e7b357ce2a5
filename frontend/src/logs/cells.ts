import { instabilityById, instabilityIcon, modeById, professionSlug } from '../game'
import { plainIconHtml } from '../icons'
import type { PatchRow } from '../patches/patches'
import { cssColour, escapeHtml } from '../table'
import type { TagRecord } from '../tags/types'
import { healthText, statusBadge } from './format'
import { tagIdsOf } from './logTagsStore'
import type { GroupMatchEntry, StoredLocalLog } from './types'

// The drawings of a log row's cells, as markup: a table draws about ten new
// rows of 18 cells on every scrolled frame, and React building an element
// and a node for each part of a cell was most of it; the engine's own parser
// builds a cell's nodes for a fraction of that. Every text that comes from a
// log, a tag, a group or an era is escaped, and colours pass `cssColour`.
// Nothing here has a handler: the buttons name what they do in `data-action`
// and the row's log in `data-path`, and `RowActions` around the table runs
// them. What a row shows only on hover or focus (the players, the full date,
// a failure's reason) is not drawn here: its trigger names it in `data-card`,
// and one card for the whole table draws it when asked (see `RowCards`).

/** The attributes that make an element the trigger of a row's hover card. */
export type CardKind = 'players' | 'date' | 'status'
const card = (kind: CardKind, log: StoredLocalLog) => ` data-card="${kind}" data-path="${escapeHtml(log.path)}"`

export function resultCell(log: StoredLocalLog): string {
  if (log.success === true) return plainIconHtml('checkmark', 'sm', { className: 'text-success', label: 'Success', tone: 'success' })
  if (log.success !== false) return '—'
  const health = healthText(log.encounterHealthPercent)
  return `<span class="flex items-center gap-1 text-error">${plainIconHtml('close', 'sm', { label: 'Fail', tone: 'error' })}${health ? escapeHtml(health) : ''}</span>`
}

export function modeCell(id: number | null): string {
  const mode = modeById(id ?? 0)
  return `<span class="font-semibold ${mode?.styleKey ?? 'text-nm'}">${escapeHtml(mode?.acronym ?? 'NM')}</span>`
}

/** Opens the page of the instability a row's button names (`data-id`). */
export function openInstability(id: number) {
  const entry = instabilityById(id)
  if (entry) window.open(entry.link, '_blank', 'noopener,noreferrer')
}

export function instabilitiesCell(ids: number[] | null): string {
  const shown = (ids ?? []).filter((id) => instabilityIcon(id))
  if (shown.length === 0) return ''
  const buttons = shown.map((id) => {
    const name = escapeHtml(instabilityById(id)?.name ?? `Instability ${id}`)
    return `<button type="button" title="${name}" aria-label="${name}" class="size-5" data-action="instability" data-id="${id}"><img src="${escapeHtml(instabilityIcon(id)!)}" alt="" class="size-5 rounded"></button>`
  })
  return `<span class="flex gap-0.5">${buttons.join('')}</span>`
}

export function professionCell(id: number | null): string {
  const slug = professionSlug(id)
  return slug ? plainIconHtml(slug, 'md') : '-'
}

export function playersCell(log: StoredLocalLog): string {
  return `<button type="button" class="btn btn-ghost btn-xs"${card('players', log)}>${escapeHtml(log.playerCount ?? 0)}</button>`
}

export function groupsCell(groups: GroupMatchEntry[]): string {
  if (groups.length === 0) return ''
  const badges = groups.map((g) => {
    const title = g.groupType === 'guild' ? 'Guild group' : 'Team group'
    return `<span class="badge badge-sm border-0 text-white" style="background-color: ${cssColour(g.color, '#64748B')}" title="${title}">${escapeHtml(g.name || g.label)}</span>`
  })
  return `<span class="flex flex-wrap gap-1">${badges.join('')}</span>`
}

export function patchCell(era: PatchRow | null): string {
  if (!era) return '—'
  const url = era.notesUrl ? ` data-url="${escapeHtml(era.notesUrl)}"` : ''
  return `<button type="button" class="link link-hover truncate" title="Open patch notes in browser" data-action="patchNotes"${url}>${escapeHtml(era.name)}</button>`
}

export function tagsCell(log: StoredLocalLog, tags: Map<string, TagRecord>): string {
  const manage = `<button type="button" class="btn btn-circle btn-ghost btn-xs" title="Manage tags" aria-label="Manage tags" data-action="menuTag" data-path="${escapeHtml(log.path)}">+</button>`
  const shown = tagIdsOf(log.tagIds).filter((id) => tags.has(id))
  if (shown.length === 0) return manage
  const badges = shown.map((id) => {
    const tag = tags.get(id)!
    const icon = plainIconHtml(tag.icon || 'star', 'xs', { decorative: true, tone: 'white' })
    return `<span class="badge badge-sm gap-1 border-0 text-white" style="background-color: ${cssColour(tag.color, '#6B7280')}">${icon}${escapeHtml(tag.name)}</span>`
  })
  return `<span class="flex items-center gap-1 overflow-hidden">${badges.join('')}${manage}</span>`
}

export function dateCell(log: StoredLocalLog, short: Intl.DateTimeFormat): string {
  if (!log.startTimeUnix) return '—'
  return `<span tabindex="0"${card('date', log)}>${escapeHtml(short.format(new Date(log.startTimeUnix * 1000)))}</span>`
}

const BADGE: Record<string, string> = {
  default: 'badge-neutral',
  warning: 'badge-warning',
  accent: 'badge-accent',
  info: 'badge-info',
  success: 'badge-success',
  error: 'badge-error',
}

export function statusCell(log: StoredLocalLog): string {
  const badge = statusBadge(log.status)
  const failed = log.status === 'failed'
  const reason = failed && !!log.lastError?.trim()
  return `<span class="badge badge-sm ${BADGE[badge.variant]}"${failed ? ' tabindex="0"' : ''}${reason ? card('status', log) : ''}>${escapeHtml(badge.label)}</span>`
}
