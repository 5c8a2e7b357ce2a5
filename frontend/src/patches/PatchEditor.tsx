import { useState } from 'react'
import { errorText, invoke } from '../bridge'
import { useLocale } from '../locale/LocaleProvider'
import { Icon } from '../icons'
import { Dialog } from '../ui/Dialog'
import { toast } from '../ui/toast'
import type { PatchRow } from './patches'
import { addPayload, editPayload, formatEraDate, type PatchForm } from './sync'

export interface PatchEditorProps {
  /** The era edited, or null to add one. */
  row: PatchRow | null
  open: boolean
  form: PatchForm
  error: string | null
  onFormChange: (form: PatchForm) => void
  onErrorChange: (error: string | null) => void
  onClose: () => void
}

export function PatchEditor({ row, open, form, error, onFormChange, onErrorChange, onClose }: PatchEditorProps) {
  const { locale } = useLocale()
  const [saving, setSaving] = useState(false)
  const adding = row === null
  const field = (key: keyof PatchForm) => ({
    value: form[key],
    onChange: (event: { target: { value: string } }) => onFormChange({ ...form, [key]: event.target.value }),
  })

  const save = async () => {
    const checked = adding ? addPayload(form) : editPayload(form)
    if ('error' in checked) {
      onErrorChange(checked.error)
      return
    }
    setSaving(true)
    try {
      if (adding) await invoke('add_patch', { payload: checked.payload })
      else await invoke('update_patch', { id: row.patchId, payload: checked.payload })
      toast.success(adding ? 'Patch added' : 'Patch updated')
      onErrorChange(null)
      onClose()
    } catch (failure) {
      onErrorChange(errorText(failure, 'Patch save failed'))
    } finally {
      setSaving(false)
    }
  }

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && !saving && onClose()}
      title={adding ? 'Add Patch' : 'Edit Patch'}
      description={
        adding
          ? 'Create a custom patch with a non-overlapping date range.'
          : 'Name, notes URL, and description are editable. Wingman identity and patch boundaries stay immutable.'
      }
      footer={
        <>
          <button type="button" className="btn btn-sm" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-sm btn-primary" disabled={saving} onClick={() => void save()}>
            {saving && <Icon name="loading" size="xs" className="animate-spin" decorative />}
            {adding ? 'Add Patch' : 'Save Changes'}
          </button>
        </>
      }
    >
      <div className="grid gap-2">
        <label className="flex flex-col gap-1 text-sm">
          Name
          <input className="input input-sm w-full" {...field('name')} />
        </label>
        <label className="flex flex-col gap-1 text-sm">
          Notes URL
          <input className="input input-sm w-full" placeholder="https://wiki.guildwars2.com/wiki/Game_updates" {...field('notesUrl')} />
        </label>
        <div className="grid grid-cols-2 gap-2">
          <label className="flex flex-col gap-1 text-sm">
            From
            <input type="date" className="input input-sm w-full" disabled={!adding} {...field('fromDate')} />
          </label>
          <label className="flex flex-col gap-1 text-sm">
            Until
            <input type="date" className="input input-sm w-full" disabled={!adding} {...field('untilDate')} />
          </label>
        </div>
        <label className="flex flex-col gap-1 text-sm">
          Description
          <textarea className="textarea textarea-sm w-full" rows={3} {...field('description')} />
        </label>
        {row && (
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 rounded bg-base-200 p-2 text-sm">
            <dt className="opacity-70">Wingman ID</dt>
            <dd>{row.wingmanId ?? 'Custom patch'}</dd>
            <dt className="opacity-70">Disabled</dt>
            <dd>{row.disabled ? 'Yes' : 'No'}</dd>
            <dt className="opacity-70">From date</dt>
            <dd>{formatEraDate(row.fromDate, locale)}</dd>
            <dt className="opacity-70">Until date</dt>
            <dd>{formatEraDate(row.untilDate, locale)}</dd>
            <dt className="opacity-70">Min game build</dt>
            <dd>{row.minGameBuild > 0 ? row.minGameBuild : '—'}</dd>
          </dl>
        )}
        {error && (
          <p role="alert" className="text-sm text-error">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  )
}
