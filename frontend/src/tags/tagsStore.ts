import { create } from 'zustand'
import { invoke, listen, messageOf } from '../bridge'
import { toast } from '../ui/toast'
import { newTagId, tagExportText } from './exchange'
import { fromLocalDateTimeInput, toLocalDateTimeInput } from './time'
import { realTimers, runAt, type TimerApi } from './timers'
import { DEFAULT_TAG_COLOR, DEFAULT_TAG_ICON, type ActiveTag, type TagRecord } from './types'

export type ActivateMode = 'manual' | 'duration' | 'until'

/** A failure as the tag operations show it: an error object's message, else the fixed text. */
function failure(error: unknown, fallback: string) {
  toast.error(messageOf(error) ?? fallback)
}

const createForm = {
  newTagName: '',
  newTagIcon: DEFAULT_TAG_ICON,
  newTagColor: DEFAULT_TAG_COLOR,
  newTagDisableAutoUpload: false,
  newTagDisableAutoProcess: false,
}
const editForm = {
  editingTag: null as TagRecord | null,
  editTagName: '',
  editTagIcon: DEFAULT_TAG_ICON,
  editTagColor: DEFAULT_TAG_COLOR,
  editTagDisableAutoUpload: false,
  editTagDisableAutoProcess: false,
}

export interface TagsState {
  tags: TagRecord[]
  activeTags: ActiveTag[]
  isTagsDialogOpen: boolean
  isCreateTagOpen: boolean
  isEditTagOpen: boolean
  isActivateDialogOpen: boolean
  isDeleteTagDialogOpen: boolean
  newTagName: string
  newTagIcon: string
  newTagColor: string
  newTagDisableAutoUpload: boolean
  newTagDisableAutoProcess: boolean
  editingTag: TagRecord | null
  editTagName: string
  editTagIcon: string
  editTagColor: string
  editTagDisableAutoUpload: boolean
  editTagDisableAutoProcess: boolean
  isSavingTag: boolean
  isSavingEditTag: boolean
  isDeletingTag: boolean
  isUpdatingActiveTagId: string | null
  activatingTag: TagRecord | null
  activateMode: ActivateMode
  activateDurationHours: number
  activateUntilDatetime: string
  deletingTag: TagRecord | null

  initialize: () => void
  loadTags: () => Promise<void>
  loadActiveTags: () => Promise<void>
  openTagsDialog: () => void
  closeTagsDialog: () => void
  openCreateTag: () => void
  closeCreateTag: () => void
  prepareCreateTag: () => void
  openEditTag: (tag: TagRecord) => void
  prepareEditTag: (tag: TagRecord) => void
  closeEditTag: () => void
  openDeleteTagDialog: (tag: TagRecord) => void
  closeDeleteTagDialog: () => void
  openActivateDialog: (tag: TagRecord) => void
  closeActivateDialog: () => void
  toggleTagActive: (tag: TagRecord, active: boolean) => Promise<void>
  createTag: () => Promise<boolean>
  saveEditTag: () => Promise<boolean>
  confirmDeleteTag: () => Promise<void>
  handleActivateWithOptions: () => Promise<void>
  exportTag: (tag: TagRecord) => Promise<void>

  setNewTagName: (value: string) => void
  setNewTagIcon: (value: string) => void
  setNewTagColor: (value: string) => void
  setNewTagDisableAutoUpload: (value: boolean) => void
  setNewTagDisableAutoProcess: (value: boolean) => void
  setEditTagName: (value: string) => void
  setEditTagIcon: (value: string) => void
  setEditTagColor: (value: string) => void
  setEditTagDisableAutoUpload: (value: boolean) => void
  setEditTagDisableAutoProcess: (value: boolean) => void
  setActivateMode: (mode: ActivateMode) => void
  setActivateDurationHours: (hours: number) => void
  setActivateUntilDatetime: (value: string) => void
}

let initialized = false
let endTimers: Array<() => void> = []
let timers: TimerApi = realTimers

/** For tests: a fresh store with the given clock and timers. */
export function resetTagsStore(api: TimerApi = realTimers) {
  for (const cancel of endTimers) cancel()
  endTimers = []
  initialized = false
  timers = api
  useTagsStore.setState(useTagsStore.getInitialState(), true)
}

export const useTagsStore = create<TagsState>((set, get) => ({
  tags: [],
  activeTags: [],
  isTagsDialogOpen: false,
  isCreateTagOpen: false,
  isEditTagOpen: false,
  isActivateDialogOpen: false,
  isDeleteTagDialogOpen: false,
  ...createForm,
  ...editForm,
  isSavingTag: false,
  isSavingEditTag: false,
  isDeletingTag: false,
  isUpdatingActiveTagId: null,
  activatingTag: null,
  activateMode: 'manual',
  activateDurationHours: 1,
  activateUntilDatetime: '',
  deletingTag: null,

  initialize: () => {
    if (initialized) return
    initialized = true
    void get().loadTags()
    void get().loadActiveTags()
    listen('tags:active_changed', () => void get().loadActiveTags()).catch(() => {})
  },

  loadTags: async () => {
    try {
      const tags = await invoke<TagRecord[]>('tags_get_all')
      set({ tags: Array.isArray(tags) ? tags : [] })
    } catch {
      set({ tags: [] })
    }
  },

  loadActiveTags: async () => {
    let active: ActiveTag[]
    try {
      const answer = await invoke<ActiveTag[]>('tags_get_active')
      active = Array.isArray(answer) ? answer : []
    } catch {
      active = []
    }
    for (const cancel of endTimers) cancel()
    endTimers = []
    const now = timers.now()
    for (const tag of active) {
      const end = tag.endsAt ? Date.parse(tag.endsAt) : Number.NaN
      if (Number.isFinite(end) && end > now) {
        endTimers.push(runAt(end + 500, () => void get().loadActiveTags(), timers))
      }
    }
    set({ activeTags: active })
  },

  openTagsDialog: () => {
    set({ isTagsDialogOpen: true })
    void get().loadTags()
  },
  closeTagsDialog: () => set({ isTagsDialogOpen: false }),
  openCreateTag: () => set({ ...createForm, isCreateTagOpen: true }),
  closeCreateTag: () => set({ ...createForm, isCreateTagOpen: false }),
  prepareCreateTag: () => set({ ...createForm, ...editForm }),
  openEditTag: (tag) => set({ ...formOf(tag), isEditTagOpen: true }),
  prepareEditTag: (tag) => set(formOf(tag)),
  closeEditTag: () => set({ ...editForm, isEditTagOpen: false }),
  openDeleteTagDialog: (tag) => set({ deletingTag: tag, isDeleteTagDialogOpen: true }),
  closeDeleteTagDialog: () => set({ deletingTag: null, isDeleteTagDialogOpen: false }),
  openActivateDialog: (tag) =>
    set({
      activatingTag: tag,
      activateMode: 'manual',
      activateDurationHours: 1,
      activateUntilDatetime: toLocalDateTimeInput(new Date(timers.now() + 3_600_000)),
      isActivateDialogOpen: true,
    }),
  closeActivateDialog: () => set({ activatingTag: null, isActivateDialogOpen: false }),

  toggleTagActive: async (tag, active) => {
    set({ isUpdatingActiveTagId: tag.tagId })
    try {
      if (active) {
        await invoke('tags_deactivate', { tagId: tag.tagId })
        toast.success(`Tag "${tag.name}" deactivated`)
      } else {
        await invoke('tags_activate', { tagId: tag.tagId, endsAt: null })
        toast.success(`Tag "${tag.name}" activated`)
      }
      await get().loadActiveTags()
    } catch (error) {
      failure(error, 'Failed to update active tag')
    } finally {
      set({ isUpdatingActiveTagId: null })
    }
  },

  createTag: async () => {
    const s = get()
    const name = s.newTagName.trim()
    if (!name) {
      toast.error('Tag name is required')
      return false
    }
    set({ isSavingTag: true })
    try {
      await invoke('tags_create', {
        input: {
          tagId: newTagId(),
          name,
          color: s.newTagColor,
          icon: s.newTagIcon,
          disableAutoUpload: s.newTagDisableAutoUpload || s.newTagDisableAutoProcess,
          disableAutoProcess: s.newTagDisableAutoProcess,
        },
      })
      await get().loadTags()
      set({ ...createForm, isCreateTagOpen: false })
      toast.success('Tag created')
      return true
    } catch (error) {
      failure(error, 'Failed to create tag')
      return false
    } finally {
      set({ isSavingTag: false })
    }
  },

  saveEditTag: async () => {
    const s = get()
    if (!s.editingTag) return false
    const name = s.editTagName.trim()
    if (!name) {
      toast.error('Tag name is required')
      return false
    }
    set({ isSavingEditTag: true })
    try {
      await invoke('tags_update', {
        input: {
          tagId: s.editingTag.tagId,
          name,
          color: s.editTagColor,
          icon: s.editTagIcon,
          disableAutoUpload: s.editTagDisableAutoUpload || s.editTagDisableAutoProcess,
          disableAutoProcess: s.editTagDisableAutoProcess,
        },
      })
      await get().loadTags()
      const saved = get().tags.find((tag) => tag.tagId === s.editingTag?.tagId)
      set({ isEditTagOpen: false, ...(saved ? { editingTag: saved } : {}) })
      toast.success('Tag updated')
      return true
    } catch (error) {
      failure(error, 'Failed to update tag')
      return false
    } finally {
      set({ isSavingEditTag: false })
    }
  },

  confirmDeleteTag: async () => {
    const tag = get().deletingTag
    if (!tag) return
    set({ isDeletingTag: true })
    try {
      await invoke('tags_delete', { tagId: tag.tagId })
      await get().loadTags()
      set({ deletingTag: null, isDeleteTagDialogOpen: false })
      if (get().editingTag?.tagId === tag.tagId) set({ ...editForm })
      toast.success('Tag deleted')
    } catch (error) {
      failure(error, 'Failed to delete tag')
    } finally {
      set({ isDeletingTag: false })
    }
  },

  handleActivateWithOptions: async () => {
    const s = get()
    const tag = s.activatingTag
    if (!tag) return
    let endsAt: string | null = null
    if (s.activateMode === 'duration') {
      endsAt = new Date(timers.now() + s.activateDurationHours * 3_600_000).toISOString()
    } else if (s.activateMode === 'until') {
      const until = fromLocalDateTimeInput(s.activateUntilDatetime)
      if (!until) {
        toast.error('Invalid date/time')
        return
      }
      endsAt = until.toISOString()
    }
    set({ isUpdatingActiveTagId: tag.tagId })
    try {
      await invoke('tags_activate', { tagId: tag.tagId, endsAt })
      toast.success(`Tag "${tag.name}" activated`)
      set({ activatingTag: null, isActivateDialogOpen: false })
      await get().loadActiveTags()
    } catch (error) {
      failure(error, 'Failed to activate tag')
    } finally {
      set({ isUpdatingActiveTagId: null })
    }
  },

  exportTag: async (tag) => {
    try {
      await navigator.clipboard.writeText(tagExportText(tag))
      toast.success('Export copied to clipboard')
    } catch (error) {
      failure(error, 'Failed to export tag')
    }
  },

  setNewTagName: (newTagName) => set({ newTagName }),
  setNewTagIcon: (newTagIcon) => set({ newTagIcon }),
  setNewTagColor: (newTagColor) => set({ newTagColor }),
  setNewTagDisableAutoUpload: (value) => {
    if (!get().newTagDisableAutoProcess) set({ newTagDisableAutoUpload: value })
  },
  setNewTagDisableAutoProcess: (value) =>
    set(value ? { newTagDisableAutoProcess: true, newTagDisableAutoUpload: true } : { newTagDisableAutoProcess: false }),
  setEditTagName: (editTagName) => set({ editTagName }),
  setEditTagIcon: (editTagIcon) => set({ editTagIcon }),
  setEditTagColor: (editTagColor) => set({ editTagColor }),
  setEditTagDisableAutoUpload: (value) => {
    if (!get().editTagDisableAutoProcess) set({ editTagDisableAutoUpload: value })
  },
  setEditTagDisableAutoProcess: (value) =>
    set(value ? { editTagDisableAutoProcess: true, editTagDisableAutoUpload: true } : { editTagDisableAutoProcess: false }),
  setActivateMode: (activateMode) => set({ activateMode }),
  setActivateDurationHours: (activateDurationHours) => set({ activateDurationHours }),
  setActivateUntilDatetime: (activateUntilDatetime) => set({ activateUntilDatetime }),
}))

function formOf(tag: TagRecord) {
  return {
    editingTag: tag,
    editTagName: tag.name,
    editTagIcon: tag.icon || DEFAULT_TAG_ICON,
    editTagColor: tag.color || DEFAULT_TAG_COLOR,
    editTagDisableAutoUpload: tag.disableAutoUpload,
    editTagDisableAutoProcess: tag.disableAutoProcess,
  }
}
