import { escapeHtml, selectColumn, type DataTableColumn } from '../table'
import { patchForLog, type PatchRow } from '../patches/patches'
import type { TagRecord } from '../tags/types'
import { plainIconHtml } from '../icons'
import { dateFormat, numberFormat } from '../locale/formats'
import { dateCell, groupsCell, instabilitiesCell, modeCell, patchCell, playersCell, professionCell, resultCell, statusCell, tagsCell } from './cells'
import { fightName, formatDuration } from './format'
import { rowActionsCell } from './LogRowActions'
import type { LogRow } from './types'

export interface ColumnContext {
  eras: readonly PatchRow[]
  tags: Map<string, TagRecord>
  locale: string
}

/** The sort keys the list can send: the ids of its sortable columns. */
export const SORT_KEYS = ['fightName', 'result', 'duration', 'fractalScale', 'profession', 'characterName', 'players', 'commander', 'dps', 'startTimeUnix', 'status'] as const

// What toLocaleDateString writes.
const SHORT_DATE: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'numeric', day: 'numeric' }

export function logColumns({ eras, tags, locale }: ColumnContext): DataTableColumn<LogRow>[] {
  const shortDate = dateFormat(locale, SHORT_DATE)
  const dps = numberFormat(locale)
  return [
    selectColumn<LogRow>(),
    { id: 'local_actions', header: 'Actions', width: 120, sortable: false, hideable: false, html: rowActionsCell },
    {
      id: 'fightName',
      header: 'Fight',
      width: 150,
      accessor: (r) => fightName(r),
      // The button clips its own name; `RowActions` opens the fight.
      fixedSize: true,
      html: (r) =>
        `<button type="button" class="link link-hover block max-w-full truncate text-left" title="Open in app" data-action="openFight" data-path="${escapeHtml(r.path)}">${escapeHtml(fightName(r))}</button>`,
    },
    { id: 'result', header: 'Result', width: 120, accessor: (r) => r.success, html: resultCell, fixedSize: true },
    { id: 'duration', header: 'Duration', width: 110, accessor: (r) => r.durationMs, cell: (r) => formatDuration(r.durationMs) },
    { id: 'difficulty', header: 'Mode', width: 50, sortable: false, accessor: (r) => r.difficultyId, html: (r) => modeCell(r.difficultyId) },
    { id: 'fractalScale', header: 'Fractal', width: 40, accessor: (r) => r.fractalScale, cell: (r) => ((r.fractalScale ?? 0) > 0 ? String(r.fractalScale) : '') },
    { id: 'presentFractalInstabilities', header: 'Instabilities', width: 120, sortable: false, html: (r) => instabilitiesCell(r.presentFractalInstabilities) },
    { id: 'profession', header: 'Specialization', width: 60, accessor: (r) => r.professionId, html: (r) => professionCell(r.professionId), fixedSize: true },
    { id: 'characterName', header: 'Character', width: 140, accessor: (r) => r.recordedBy, cell: (r) => r.recordedBy || '—' },
    { id: 'players', header: 'Players', width: 80, accessor: (r) => r.playerCount, html: playersCell, fixedSize: true },
    { id: 'matchedGroups', header: 'Groups', width: 220, sortable: false, html: (r) => groupsCell(r.matchedGroups) },
    { id: 'commander', header: 'Comm', width: 60, accessor: (r) => r.recorderIsCommander, html: (r) => (r.recorderIsCommander ? plainIconHtml('commander', 'sm') : ''), fixedSize: true },
    {
      id: 'dps',
      header: 'DPS',
      width: 90,
      accessor: (r) => r.dps,
      cell: (r) => (typeof r.dps === 'number' && Number.isFinite(r.dps) ? dps.format(Math.round(r.dps)) : '—'),
    },
    { id: 'patch', header: 'Patch', width: 180, sortable: false, html: (r) => patchCell(patchForLog(eras, r.gw2Build, r.startTimeUnix)) },
    { id: 'tags', header: 'Tags', width: 200, sortable: false, html: (r) => tagsCell(r, tags) },
    { id: 'startTimeUnix', header: 'Date', width: 120, accessor: (r) => r.startTimeUnix, html: (r) => dateCell(r, shortDate) },
    { id: 'status', header: 'Status', width: 100, accessor: (r) => r.status, html: statusCell },
  ]
}
