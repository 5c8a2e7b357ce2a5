import { useEffect, useRef } from 'react'
import { Dialog as RadixDialog } from 'radix-ui'
import { useQuery } from '@tanstack/react-query'
import { errorText, invoke } from '../bridge'
import { Icon } from '../icons'
import { loadCdnUrl } from '../shell/config'
import { ReportFrame } from '../shell/ReportFrame'
import { useTagsStore } from '../tags/tagsStore'
import { Dialog } from '../ui/Dialog'
import { Loader } from '../ui/Loader'
import { plural } from './format'
import { useLogsStore } from './logsStore'
import { useLogTagsStore } from './logTagsStore'
import type { StoredLocalLog } from './types'

export function DeleteLogsDialog() {
  const { isDeleteConfirmOpen, pendingDeletePaths, cancelDeleteLogs, confirmDeleteLogs } = useLogsStore()
  return (
    <Dialog
      open={isDeleteConfirmOpen}
      onOpenChange={(open) => !open && cancelDeleteLogs()}
      title="Delete Logs"
      description="Are you sure? This cannot be undone. The following logs will be deleted:"
      footer={
        <>
          <button type="button" className="btn btn-ghost btn-sm" onClick={cancelDeleteLogs}>Cancel</button>
          <button type="button" className="btn btn-error btn-sm" onClick={() => void confirmDeleteLogs()}>Delete</button>
        </>
      }
    >
      <ul className="max-h-[40vh] overflow-auto text-sm">
        {pendingDeletePaths.map((entry) => (
          <li key={entry.path} className="break-all">• {entry.name}</li>
        ))}
      </ul>
    </Dialog>
  )
}

function TagChoices({ selected, onToggle }: { selected: string[]; onToggle: (tagId: string) => void }) {
  const tags = useTagsStore((s) => s.tags)
  if (tags.length === 0) return <p className="text-sm opacity-70">No tags available. Create one first.</p>
  return (
    <ul className="max-h-[45vh] overflow-auto">
      {tags.map((tag) => (
        <li key={tag.tagId}>
          <label className="flex cursor-pointer items-center gap-2 rounded px-2 py-1 hover:bg-base-200">
            <input type="checkbox" className="checkbox checkbox-sm" checked={selected.includes(tag.tagId)} onChange={() => onToggle(tag.tagId)} />
            <span style={{ color: tag.color }}><Icon name={tag.icon || 'star'} size="sm" decorative /></span>
            <span>{tag.name}</span>
          </label>
        </li>
      ))}
    </ul>
  )
}

export function ManageLogTagsDialog() {
  const { manageLog, selectedTagIdsForLog, isSavingLogTags, closeManageLogTags, toggleLogTag, saveLogTags } = useLogTagsStore()
  return (
    <Dialog
      open={manageLog !== null}
      onOpenChange={(open) => !open && closeManageLogTags()}
      title="Manage Log Tags"
      footer={
        <>
          <button type="button" className="btn btn-ghost btn-sm" onClick={closeManageLogTags}>Cancel</button>
          <button type="button" className="btn btn-primary btn-sm" disabled={isSavingLogTags} onClick={() => void saveLogTags()}>Save</button>
        </>
      }
    >
      <TagChoices selected={selectedTagIdsForLog} onToggle={toggleLogTag} />
    </Dialog>
  )
}

export function BulkTagDialog() {
  const { isBulkTagOpen, pendingBulkTagRows, bulkTagSelectedIds, isSavingBulkTags, closeBulkTagDialog, toggleBulkTag, saveBulkTags } = useLogTagsStore()
  const n = pendingBulkTagRows.length
  return (
    <Dialog
      open={isBulkTagOpen}
      onOpenChange={(open) => !open && closeBulkTagDialog()}
      title="Bulk Tag Management"
      description={`Select tags to apply the action below to ${n} selected log${plural(n)}.`}
      footer={
        <>
          <button type="button" className="btn btn-ghost btn-sm" onClick={closeBulkTagDialog}>Cancel</button>
          <button type="button" className="btn btn-outline btn-error btn-sm" disabled={isSavingBulkTags} onClick={() => void saveBulkTags('remove')}>Remove</button>
          <button type="button" className="btn btn-primary btn-sm" disabled={isSavingBulkTags} onClick={() => void saveBulkTags('add')}>Add</button>
        </>
      }
    >
      <TagChoices selected={bulkTagSelectedIds} onToggle={toggleBulkTag} />
    </Dialog>
  )
}

async function loadHtml(path: string): Promise<string> {
  const cdnUrl = await loadCdnUrl()
  const answer = await invoke<{ content?: unknown }>('local_logs_get_html', cdnUrl ? { path, cdnUrl } : { path })
  return typeof answer?.content === 'string' ? answer.content : ''
}

/** The report of one row in a full-screen dialog, fetched each time it opens. */
export function FightReportDialog({ log, name, onClose }: { log: StoredLocalLog | null; name: string; onClose: () => void }) {
  const content = useRef<HTMLDivElement>(null)
  const open = log !== null
  const html = useQuery({
    queryKey: ['fightReport', log?.path],
    queryFn: () => loadHtml(log!.path),
    enabled: open,
    gcTime: 0,
    staleTime: 0,
    retry: false,
  })
  useEffect(() => {
    if (!open) return
    const onBlur = () => setTimeout(() => content.current?.focus(), 0)
    window.addEventListener('blur', onBlur)
    return () => window.removeEventListener('blur', onBlur)
  }, [open])
  return (
    <RadixDialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <RadixDialog.Content ref={content} tabIndex={-1} className="fixed top-[2.5vh] left-1/2 z-50 flex h-[95vh] w-[96vw] -translate-x-1/2 flex-col overflow-hidden rounded-box border border-base-300 bg-base-100 outline-none">
          <div className="flex items-center justify-between border-b border-base-300 px-4 py-2">
            <RadixDialog.Title className="font-semibold">{name}</RadixDialog.Title>
            <RadixDialog.Description className="sr-only">The Elite Insights report of the log</RadixDialog.Description>
            <RadixDialog.Close className="btn btn-ghost btn-sm">Close</RadixDialog.Close>
          </div>
          <div className="min-h-0 flex-1">
            {html.isPending || html.isFetching ? (
              <Loader className="h-full" />
            ) : html.isError ? (
              <p role="alert" className="p-6 text-error">{errorText(html.error, 'Failed to load HTML preview')}</p>
            ) : (
              <ReportFrame html={html.data ?? ''} title={name} />
            )}
          </div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  )
}
