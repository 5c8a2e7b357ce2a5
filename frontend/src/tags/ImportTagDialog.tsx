import { useState } from 'react'
import { invoke, messageOf } from '../bridge'
import { Dialog } from '../ui/Dialog'
import { toast } from '../ui/toast'
import { newTagId, readTagImport } from './exchange'
import { useTagsStore } from './tagsStore'
import type { TagRecord } from './types'

type Choice = 'none' | 'override' | 'new'

/** Imports a pasted tag, asking what to do when a tag with its id exists. */
export function ImportTagDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const tags = useTagsStore((s) => s.tags)
  const loadTags = useTagsStore((s) => s.loadTags)
  const [text, setText] = useState('')
  const [preview, setPreview] = useState<TagRecord | null>(null)
  const [conflict, setConflict] = useState<TagRecord | null>(null)
  const [busy, setBusy] = useState(false)

  const clear = () => {
    setText('')
    setPreview(null)
    setConflict(null)
  }
  const close = () => {
    clear()
    onOpenChange(false)
  }
  const read = (): TagRecord | null => {
    try {
      return readTagImport(text)
    } catch (error) {
      setPreview(null)
      setConflict(null)
      toast.error(messageOf(error) ?? 'Invalid import payload')
      return null
    }
  }
  const showPreview = () => {
    const tag = read()
    if (!tag) return
    setPreview(tag)
    setConflict(tags.find((known) => known.tagId === tag.tagId) ?? null)
  }
  const runImport = async (choice: Choice) => {
    const tag = read()
    if (!tag) return
    const existing = tags.find((known) => known.tagId === tag.tagId) ?? null
    if (existing && choice === 'none') {
      setPreview(tag)
      setConflict(existing)
      return
    }
    const input: TagRecord =
      choice === 'new' ? { ...tag, tagId: newTagId(), name: `${tag.name} (imported)` } : { ...tag }
    setBusy(true)
    try {
      if (existing && choice === 'override') await invoke('tags_update', { input })
      else await invoke('tags_create', { input })
      await loadTags()
      close()
      toast.success('Tag imported')
    } catch (error) {
      toast.error(messageOf(error) ?? 'Failed to import tag')
    } finally {
      setBusy(false)
    }
  }

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title="Import Tag"
      description="Paste an exported tag payload to preview and import it."
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={close}>
            Cancel
          </button>
          <button type="button" className="btn" onClick={showPreview}>
            Preview
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void runImport('none')}>
            Import
          </button>
        </>
      }
    >
      <textarea
        className="textarea h-28 w-full font-mono text-xs"
        placeholder="Paste exported tag payload"
        aria-label="Exported tag payload"
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      {preview && (
        <div className="rounded-box border border-base-300 p-3 text-sm" data-testid="tag-import-preview">
          <div className="font-medium">{preview.name}</div>
          <div>Icon: {preview.icon}</div>
          <div>Color: {preview.color}</div>
          <div>
            {preview.disableAutoUpload ? 'Auto upload disabled' : 'Auto upload allowed'} ·{' '}
            {preview.disableAutoProcess ? 'Auto processing disabled' : 'Auto processing allowed'}
          </div>
        </div>
      )}
      {preview && conflict && (
        <div role="alert" className="alert alert-warning flex flex-col items-start gap-2 text-sm">
          <span>A tag named {conflict.name} already exists with the same ID.</span>
          <div className="flex gap-2">
            <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void runImport('override')}>
              Override
            </button>
            <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void runImport('new')}>
              Import as New
            </button>
          </div>
        </div>
      )}
    </Dialog>
  )
}
