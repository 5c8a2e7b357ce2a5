import { Icon } from '../icons'
import { formatLocalDateTime } from './time'
import { useTagsStore } from './tagsStore'
import { DEFAULT_TAG_ICON, type TagRecord } from './types'

export function switchesText(tag: TagRecord): string {
  return `${tag.disableAutoProcess ? 'Auto processing disabled' : 'Auto processing allowed'} · ${
    tag.disableAutoUpload ? 'Auto upload disabled' : 'Auto upload allowed'
  }`
}

/** The tag manager's list: one row per tag with its actions. */
export function TagList() {
  const s = useTagsStore()
  if (s.tags.length === 0) return <p className="opacity-70">No tags found.</p>
  return (
    <ul className="flex flex-col gap-2">
      {s.tags.map((tag) => {
        const active = s.activeTags.find((a) => a.tagId === tag.tagId)
        const busy = s.isUpdatingActiveTagId === tag.tagId
        return (
          <li key={tag.tagId} className="flex flex-wrap items-center gap-2 rounded-box border border-base-300 p-2">
            <span className="flex items-center gap-1 rounded-full px-2 py-1" style={{ backgroundColor: tag.color }}>
              <Icon name={tag.icon || DEFAULT_TAG_ICON} size="sm" />
              {active && <span title="Active" className="size-2 rounded-full bg-success" />}
            </span>
            <div className="min-w-0 flex-1">
              <div className="font-medium">{tag.name}</div>
              <div className="text-xs opacity-70">
                {switchesText(tag)}
                {active && (active.endsAt ? ` · Active until ${formatLocalDateTime(active.endsAt)}` : ' · Active now')}
              </div>
            </div>
            <div className="flex gap-1">
              <button type="button" className="btn btn-xs" disabled={!!active || busy} onClick={() => s.openActivateDialog(tag)}>
                Activate tag
              </button>
              <button type="button" className="btn btn-xs" disabled={!active || busy} onClick={() => void s.toggleTagActive(tag, true)}>
                Deactivate tag
              </button>
              <button type="button" className="btn btn-xs" onClick={() => void s.exportTag(tag)}>
                Export tag
              </button>
              <button type="button" className="btn btn-xs" onClick={() => s.openEditTag(tag)}>
                Edit tag
              </button>
              <button type="button" className="btn btn-xs btn-error btn-outline" onClick={() => s.openDeleteTagDialog(tag)}>
                Delete tag
              </button>
            </div>
          </li>
        )
      })}
    </ul>
  )
}
