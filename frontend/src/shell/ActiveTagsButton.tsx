import { useEffect } from 'react'
import { Icon } from '../icons'
import { useTagsStore } from '../tags/tagsStore'
import { chipTextColor } from './backgroundTasks'

/** The sidebar's view of the active tags; a click opens the tag manager. */
export function ActiveTagsButton({ expanded }: { expanded: boolean }) {
  const activeTags = useTagsStore((s) => s.activeTags)
  const initialize = useTagsStore((s) => s.initialize)
  const openTagsDialog = useTagsStore((s) => s.openTagsDialog)
  useEffect(() => initialize(), [initialize])

  return (
    <button
      type="button"
      data-testid="active-tags"
      onClick={openTagsDialog}
      aria-label="Active tags"
      className="btn btn-ghost btn-sm h-auto min-h-8 w-full justify-start gap-2 px-2 py-1 text-left font-normal"
    >
      <Icon name="tag" size="sm" className={activeTags.length > 0 ? 'text-accent' : ''} />
      {expanded && (
        <span className="flex min-w-0 flex-1 flex-col gap-1">
          <span>Active tags</span>
          {activeTags.length === 0 ? (
            <span className="text-xs opacity-70">No active tags</span>
          ) : (
            <span className="flex flex-wrap gap-1">
              {activeTags.map((tag) => (
                <span
                  key={tag.tagId}
                  data-testid="active-tag-chip"
                  className="rounded-full px-2 py-0.5 text-xs"
                  style={{ backgroundColor: tag.color, color: chipTextColor(tag.color) }}
                >
                  {tag.name}
                </span>
              ))}
            </span>
          )}
        </span>
      )}
    </button>
  )
}
