import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { errorText, invoke, listen, openUrl, type UnlistenFn } from '../bridge'
import { useLocale } from '../locale/LocaleProvider'
import { DataTable, type DataTableColumn } from '../table'
import { Icon } from '../icons'
import { Dialog } from '../ui/Dialog'
import { toast } from '../ui/toast'
import { arrivedPatchPage, loadPatchPage, type PatchPageAnswers } from './pageLoad'
import { PatchEditor } from './PatchEditor'
import type { PatchRow } from './patches'
import { EMPTY_FORM, formatEraDate, formFromRow, holdText, syncTitle, type PatchForm, type PatchSyncStatus } from './sync'

export const PATCH_ROW_HEIGHT = 52

function openOutside(url: string) {
  openUrl(url).catch(() => window.open(url, '_blank', 'noopener,noreferrer'))
}

const nowSeconds = () => Math.floor(Date.now() / 1000)

/**
 * The collapsible sync panel. It alone follows the clock (the hold ends by
 * the clock alone), so the second-by-second redraw never reaches the table.
 */
function SyncPanel({
  status,
  showDisabled,
  onShowDisabledChange,
  onReset,
  onAdd,
}: {
  status: PatchSyncStatus | null
  showDisabled: boolean
  onShowDisabledChange: (show: boolean) => void
  onReset: () => void
  onAdd: () => void
}) {
  const { locale } = useLocale()
  const [panelOpen, setPanelOpen] = useState(true)
  const [now, setNow] = useState(nowSeconds)
  useEffect(() => {
    const timer = window.setInterval(() => setNow(nowSeconds()), 1000)
    return () => window.clearInterval(timer)
  }, [])
  // A new status is judged against the time it arrived, not the last tick.
  useEffect(() => setNow(nowSeconds()), [status])

  const hold = holdText(status, now, locale)

  const sync = async () => {
    try {
      const result = await invoke<{ added: number; skipped: number; errors?: string[] }>('sync_from_wingman')
      toast.success(`Patch sync finished: ${result.added} added, ${result.skipped} skipped`)
      if (result.errors?.length) toast.warning(`Patch sync had ${result.errors.length} import errors`)
    } catch (error) {
      toast.error(errorText(error, 'Patch sync failed'))
    }
  }

  return (
    <details
      className="collapse collapse-arrow rounded-box border border-base-300"
      open={panelOpen}
      onToggle={(event) => setPanelOpen((event.target as HTMLDetailsElement).open)}
    >
      <summary className="collapse-title font-medium" data-testid="sync-title">
        {syncTitle(status, now, locale)}
      </summary>
      <div className="collapse-content flex flex-wrap items-center gap-4">
        <button
          type="button"
          className="btn btn-sm btn-primary"
          disabled={hold !== null}
          title={hold ?? 'Sync patches from GW2 Wingman'}
          onClick={() => void sync()}
        >
          {status?.inProgress && <Icon name="loading" size="xs" className="animate-spin" decorative />}
          Sync from GW2 Wingman
        </button>
        <label className="flex cursor-pointer items-center gap-2">
          <input
            type="checkbox"
            role="switch"
            className="toggle toggle-sm"
            checked={showDisabled}
            onChange={(event) => onShowDisabledChange(event.target.checked)}
          />
          Show disabled patches
        </label>
        <button type="button" className="btn btn-sm" onClick={onReset}>
          Reset to Defaults
        </button>
        <button type="button" className="btn btn-sm" onClick={onAdd}>
          Add Patch
        </button>
      </div>
    </details>
  )
}

const listOf = ([list]: PatchPageAnswers) => (list.status === 'fulfilled' && Array.isArray(list.value) ? list.value : null)
const statusOf = ([, sync]: PatchPageAnswers) => (sync.status === 'fulfilled' && sync.value ? sync.value : null)

export function PatchesPage() {
  const { locale } = useLocale()
  // Answers asked on entering that are here already draw the table's rows in its first drawing.
  const [arrived] = useState(arrivedPatchPage)
  const [rows, setRows] = useState<PatchRow[]>(() => (arrived && listOf(arrived)) ?? [])
  const [status, setStatus] = useState<PatchSyncStatus | null>(() => (arrived ? statusOf(arrived) : null))
  const [loading, setLoading] = useState(true)
  // The table is drawn once the first list is in (or failed). Drawn empty on
  // entering, WebKit styled and laid it out twice: empty, and again with the
  // rows that came a few milliseconds later.
  const [listed, setListed] = useState(arrived !== undefined)
  const [showDisabled, setShowDisabled] = useState(false)
  const [resetOpen, setResetOpen] = useState(false)
  const [editor, setEditor] = useState<{ open: boolean; row: PatchRow | null }>({ open: false, row: null })
  const [form, setForm] = useState<PatchForm>(EMPTY_FORM)
  const [formError, setFormError] = useState<string | null>(null)
  const includeDisabled = useRef(showDisabled)
  includeDisabled.current = showDisabled
  const firstLoad = useRef(true)

  const load = useCallback(async () => {
    setLoading(true)
    const first = firstLoad.current
    firstLoad.current = false
    const answers = await loadPatchPage(includeDisabled.current, first)
    const list = listOf(answers)
    const sync = statusOf(answers)
    if (list) setRows(list)
    if (sync) setStatus(sync)
    setLoading(false)
    setListed(true)
  }, [])

  useEffect(() => {
    void load()
  }, [load, showDisabled])

  useEffect(() => {
    const subscriptions: Array<Promise<UnlistenFn | null>> = ['patches:changed', 'patches:sync_status_changed'].map((name) =>
      listen(name, () => void load()).catch(() => null),
    )
    return () => {
      for (const s of subscriptions) void s.then((unlisten) => unlisten?.())
    }
  }, [load])

  const reset = async () => {
    try {
      await invoke('reset_patches')
      setResetOpen(false)
      toast.success('Patches reset to shipped defaults')
    } catch (error) {
      toast.error(errorText(error, 'Patch reset failed'))
    }
  }

  const openEditor = (row: PatchRow | null) => {
    setForm(row ? formFromRow(row) : EMPTY_FORM)
    setFormError(null)
    setEditor({ open: true, row })
  }

  const columns = useMemo<DataTableColumn<PatchRow>[]>(
    () => [
      {
        id: 'actions',
        header: 'Actions',
        width: 90,
        sortable: false,
        cell: (row) => (
          <button type="button" className="btn btn-ghost btn-xs" title="Edit patch" aria-label="Edit patch" onClick={() => openEditor(row)}>
            Edit
          </button>
        ),
      },
      {
        id: 'name',
        accessor: 'name',
        header: 'Name',
        width: 320,
        cell: (row) => (
          <div className="flex flex-col leading-tight">
            <span className="truncate font-medium">{row.name}</span>
            <span className="truncate text-xs opacity-60">{row.wingmanId ? `Wingman: ${row.wingmanId}` : 'Custom patch'}</span>
          </div>
        ),
      },
      { id: 'fromDate', accessor: 'fromDate', header: 'From', width: 140, cell: (row) => formatEraDate(row.fromDate, locale) },
      { id: 'untilDate', accessor: 'untilDate', header: 'Until', width: 140, cell: (row) => formatEraDate(row.untilDate, locale) },
      {
        id: 'minGameBuild',
        accessor: 'minGameBuild',
        header: 'Min Build',
        width: 110,
        cell: (row) => (row.minGameBuild > 0 ? row.minGameBuild : '—'),
      },
      {
        id: 'notesUrl',
        accessor: 'notesUrl',
        header: 'Notes',
        width: 130,
        cell: (row) =>
          row.notesUrl ? (
            <button type="button" className="btn btn-ghost btn-xs" title="Open in browser" onClick={() => openOutside(row.notesUrl!)}>
              Open notes
            </button>
          ) : (
            '—'
          ),
      },
    ],
    [locale],
  )

  return (
    <div className="flex flex-col gap-4 p-6">
      <h1 className="text-2xl font-semibold">Patches</h1>
      <SyncPanel
        status={status}
        showDisabled={showDisabled}
        onShowDisabledChange={setShowDisabled}
        onReset={() => setResetOpen(true)}
        onAdd={() => openEditor(null)}
      />
      {loading && rows.length === 0 && <p className="opacity-70">Loading patches...</p>}
      {listed && (
        <DataTable
          rows={rows}
          columns={columns}
          getRowId={(row) => String(row.patchId)}
          enableRowSelection={false}
          rowHeight={PATCH_ROW_HEIGHT}
          overscan={4}
          height="65vh"
        />
      )}
      <Dialog
        open={resetOpen}
        onOpenChange={setResetOpen}
        title="Reset patches to defaults?"
        description="This removes every custom patch and replaces the table with the default Wingman snapshot."
        footer={
          <>
            <button type="button" className="btn btn-sm" onClick={() => setResetOpen(false)}>
              Cancel
            </button>
            <button type="button" className="btn btn-sm btn-warning" onClick={() => void reset()}>
              Reset
            </button>
          </>
        }
      />
      <PatchEditor
        row={editor.row}
        open={editor.open}
        form={form}
        error={formError}
        onFormChange={setForm}
        onErrorChange={setFormError}
        onClose={() => setEditor((e) => ({ ...e, open: false }))}
      />
    </div>
  )
}
