import { create } from 'zustand'
import { invoke, messageOf } from '../bridge'
import { useTagsStore } from '../tags/tagsStore'
import { toast } from '../ui/toast'
import { plural } from './format'
import type { StoredLocalLog } from './types'

/** The tags of a stored log's comma-joined `tagIds`, trimmed, empty ones dropped. */
export function tagIdsOf(text: string | null | undefined): string[] {
  return (text ?? '').split(',').map((id) => id.trim()).filter(Boolean)
}

interface LogTagsState {
  /** The logs page's reload function while it is mounted. */
  loadLogsCallback: (() => Promise<void>) | null
  manageLog: StoredLocalLog | null
  selectedTagIdsForLog: string[]
  isSavingLogTags: boolean
  pendingBulkTagRows: StoredLocalLog[]
  isBulkTagOpen: boolean
  bulkTagSelectedIds: string[]
  isSavingBulkTags: boolean

  setLoadLogsCallback: (callback: (() => Promise<void>) | null) => void
  openManageLogTags: (log: StoredLocalLog) => Promise<void>
  closeManageLogTags: () => void
  toggleLogTag: (tagId: string) => void
  saveLogTags: () => Promise<void>
  openBulkTagDialog: (rows: StoredLocalLog[]) => void
  closeBulkTagDialog: () => void
  toggleBulkTag: (tagId: string) => void
  saveBulkTags: (mode: 'add' | 'remove') => Promise<void>
}

const toggled = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id])

/** The tag dialogs of the logs page: one log's tags, and tags on many logs at once. */
export const useLogTagsStore = create<LogTagsState>((set, get) => {
  const afterSave = async () => {
    await get().loadLogsCallback?.()
    await useTagsStore.getState().loadTags()
  }
  return {
    loadLogsCallback: null,
    manageLog: null,
    selectedTagIdsForLog: [],
    isSavingLogTags: false,
    pendingBulkTagRows: [],
    isBulkTagOpen: false,
    bulkTagSelectedIds: [],
    isSavingBulkTags: false,

    setLoadLogsCallback: (loadLogsCallback) => set({ loadLogsCallback }),

    openManageLogTags: async (log) => {
      set({ manageLog: log, selectedTagIdsForLog: tagIdsOf(log.tagIds) })
      // The dialog offers every tag there is now, also ones made in another view.
      void useTagsStore.getState().loadTags()
      try {
        const tags = await invoke<Array<{ tagId: string }>>('tags_get_for_evtc', { path: log.path })
        // A dialog closed or reopened for another log in the meantime keeps its own selection.
        if (get().manageLog?.path === log.path && Array.isArray(tags)) set({ selectedTagIdsForLog: tags.map((t) => t.tagId) })
      } catch {
        // The row's own list stays.
      }
    },
    closeManageLogTags: () => set({ manageLog: null, selectedTagIdsForLog: [] }),
    toggleLogTag: (tagId) => set({ selectedTagIdsForLog: toggled(get().selectedTagIdsForLog, tagId) }),
    saveLogTags: async () => {
      const log = get().manageLog
      if (!log) return
      set({ isSavingLogTags: true })
      try {
        await invoke('evtc_tags_set', { path: log.path, tagIds: get().selectedTagIdsForLog })
        await afterSave()
        set({ manageLog: null })
        toast.success('Log tags updated')
      } catch (error) {
        toast.error(messageOf(error) ?? (typeof error === 'string' ? error : 'Failed to update log tags'))
      } finally {
        set({ isSavingLogTags: false })
      }
    },

    openBulkTagDialog: (rows) => {
      set({ pendingBulkTagRows: rows, bulkTagSelectedIds: [], isBulkTagOpen: true })
      void useTagsStore.getState().loadTags()
    },
    closeBulkTagDialog: () => set({ isBulkTagOpen: false, pendingBulkTagRows: [], bulkTagSelectedIds: [] }),
    toggleBulkTag: (tagId) => set({ bulkTagSelectedIds: toggled(get().bulkTagSelectedIds, tagId) }),
    saveBulkTags: async (mode) => {
      const rows = get().pendingBulkTagRows
      const tagIds = get().bulkTagSelectedIds
      if (rows.length === 0) {
        toast.error('No logs selected')
        return
      }
      if (tagIds.length === 0) {
        toast.error('No tags selected')
        return
      }
      set({ isSavingBulkTags: true })
      try {
        await invoke(mode === 'add' ? 'evtc_tags_add_bulk' : 'evtc_tags_remove_bulk', { paths: rows.map((r) => r.path), tagIds })
        await afterSave()
        set({ isBulkTagOpen: false, pendingBulkTagRows: [], bulkTagSelectedIds: [] })
        toast.success(`Tags ${mode === 'add' ? 'added to' : 'removed from'} ${rows.length} log${plural(rows.length)}`)
      } catch (error) {
        toast.error(messageOf(error) ?? (typeof error === 'string' ? error : 'Failed to update tags'))
      } finally {
        set({ isSavingBulkTags: false })
      }
    },
  }
})
