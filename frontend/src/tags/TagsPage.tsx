import { useEffect, useState } from 'react'
import { Icon } from '../icons'
import { ImportTagDialog } from './ImportTagDialog'
import { EditTagForm, NewTagForm } from './TagForm'
import { useTagsStore } from './tagsStore'
import { DEFAULT_TAG_ICON } from './types'

/** The tags page: the tag list on the left, the editor on the right. */
export function TagsPage() {
  const s = useTagsStore()
  const [search, setSearch] = useState('')
  const [importing, setImporting] = useState(false)
  const { initialize, prepareCreateTag } = s
  useEffect(() => {
    initialize()
    prepareCreateTag()
  }, [initialize, prepareCreateTag])

  const editing = s.editingTag
  const needle = search.trim().toLowerCase()
  const shown = s.tags.filter((tag) => tag.name.toLowerCase().includes(needle))

  const save = async () => {
    if (editing) await s.saveEditTag()
    else await s.createTag()
  }

  return (
    <div className="grid gap-6 p-6 lg:grid-cols-[22rem_1fr]">
      <section className="flex flex-col gap-3" aria-label="Tag list">
        <div className="flex items-center justify-between">
          <h1 className="text-2xl font-semibold">Tags</h1>
          <div className="flex gap-2">
            <button type="button" className="btn btn-sm" onClick={() => setImporting(true)}>
              Import
            </button>
            <button type="button" className="btn btn-primary btn-sm" onClick={s.prepareCreateTag}>
              New
            </button>
          </div>
        </div>
        <input
          type="search"
          className="input input-sm w-full"
          placeholder="Search tags"
          aria-label="Search tags"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        {s.tags.length === 0 ? (
          <p className="opacity-70">No tags found. Create one to get started.</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {shown.map((tag) => {
              const active = s.activeTags.some((a) => a.tagId === tag.tagId)
              const busy = s.isUpdatingActiveTagId === tag.tagId
              return (
                <li
                  key={tag.tagId}
                  data-testid="tag-card"
                  className={`flex flex-col gap-2 rounded-box border p-3 ${editing?.tagId === tag.tagId ? 'border-accent' : 'border-base-300'}`}
                >
                  <button type="button" className="flex items-center gap-3 text-left" onClick={() => s.prepareEditTag(tag)}>
                    <span className="flex size-9 items-center justify-center rounded-full" style={{ backgroundColor: tag.color }}>
                      <Icon name={tag.icon || DEFAULT_TAG_ICON} size="md" />
                    </span>
                    <span className="flex flex-col">
                      <span className="font-medium">{tag.name}</span>
                      <span className="text-xs opacity-70">{tag.disableAutoProcess ? 'Auto processing disabled' : 'Auto processing allowed'}</span>
                      <span className="text-xs opacity-70">{tag.disableAutoUpload ? 'Auto upload disabled' : 'Auto upload allowed'}</span>
                    </span>
                  </button>
                  <div className="flex gap-2">
                    <button type="button" className="btn btn-xs" disabled={busy} onClick={() => s.openActivateDialog(tag)}>
                      Activate tag
                    </button>
                    <button type="button" className="btn btn-xs" disabled={!active || busy} onClick={() => void s.toggleTagActive(tag, true)}>
                      Deactivate tag
                    </button>
                  </div>
                </li>
              )
            })}
          </ul>
        )}
      </section>
      <section className="flex flex-col gap-3 rounded-box border border-base-300 p-4" aria-label="Tag editor">
        <div className="flex items-center justify-between gap-2">
          <h2 className="text-xl font-semibold">{editing ? editing.name || 'Edit Tag' : 'Create Tag'}</h2>
          <div className="flex gap-2">
            {editing && (
              <>
                <button type="button" className="btn btn-sm btn-error btn-outline" onClick={() => s.openDeleteTagDialog(editing)}>
                  Delete
                </button>
                <button type="button" className="btn btn-sm" data-testid="tag-export" onClick={() => void s.exportTag(editing)}>
                  Export
                </button>
              </>
            )}
            <button type="button" className="btn btn-primary btn-sm" disabled={s.isSavingTag || s.isSavingEditTag} onClick={() => void save()}>
              {editing ? 'Save' : 'Create'}
            </button>
          </div>
        </div>
        {editing ? (
          <EditTagForm idPrefix="page-tag" />
        ) : (
          <NewTagForm idPrefix="page-tag" />
        )}
      </section>
      <ImportTagDialog open={importing} onOpenChange={setImporting} />
    </div>
  )
}
