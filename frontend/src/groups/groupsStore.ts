import { create } from 'zustand'
import { errorText, invoke } from '../bridge'
import { toast } from '../ui/toast'
import { draftFromDetail, guildOption, newDraft } from './drafts'
import type {
  GroupDetail,
  GroupDraft,
  GroupImportOptions,
  GroupImportPreview,
  GroupImportResult,
  GroupSummary,
  GroupType,
  GuildOption,
  Option,
} from './types'

/** How long the member field waits after the last keystroke before it searches. */
export const PLAYER_SEARCH_DELAY_MS = 200

/**
 * Puts a text that is still being fetched on the clipboard. The web view lets
 * a page write the clipboard only while it handles the user's click, which
 * is over once the core has answered: the write starts at once with the
 * pending text where the engine can take it so.
 */
async function copyText(pending: Promise<string>) {
  if (typeof ClipboardItem !== 'undefined' && typeof navigator.clipboard?.write === 'function') {
    const blob = pending.then((text) => new Blob([text], { type: 'text/plain' }))
    await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })])
  } else {
    await navigator.clipboard.writeText(await pending)
  }
}

function failure(error: unknown) {
  toast.error(errorText(error, 'Request failed'))
}

export interface GroupsState {
  groups: GroupSummary[]
  guildOptions: Option[]
  selectedGroupId: number | null
  draft: GroupDraft
  searchText: string
  memberInput: string
  playerOptions: Option[]
  /** The text whose search answered last (null while none has); tells "No players found." apart from "not searched yet". */
  searchedPlayerQuery: string | null
  isSearchingPlayers: boolean
  isLoading: boolean
  isSaving: boolean
  isImportOpen: boolean
  importText: string
  importPreview: GroupImportPreview | null
  importResult: GroupImportResult | null
  isExclusionsOpen: boolean
  pendingExclusions: number[]

  loadGroups: () => Promise<void>
  loadGuildOptions: () => Promise<void>
  loadInitialData: () => Promise<void>
  loadGroupDetail: (groupId: number) => Promise<void>
  searchPlayers: (query: string) => Promise<void>
  saveDraft: () => Promise<boolean>
  deleteGroup: () => Promise<void>
  exportCurrentGroup: () => Promise<void>
  addGroupMember: () => Promise<void>
  removeGroupMember: (accountName: string) => Promise<void>
  previewImport: () => Promise<void>
  importGroup: (options?: GroupImportOptions) => Promise<void>

  /** Selects a group (loading it into the editor when the selection changes to one), or none. */
  setSelectedGroupId: (groupId: number | null) => void
  setDraft: (draft: GroupDraft) => void
  updateDraft: (changes: Partial<GroupDraft>) => void
  /** Puts a new draft in the editor with nothing selected: the "New" button, route input and the summary pages. */
  startDraft: (draft?: GroupDraft) => void
  /** The Type buttons: a team drops its guild; a guild keeps a chosen guild, else takes the first offered one, and drops the members. */
  setDraftType: (kind: GroupType) => void
  setSearchText: (text: string) => void
  /** The member field: an empty text clears the suggestions, any other searches once typing pauses. */
  setMemberInput: (text: string) => void
  setIsImportOpen: (open: boolean) => void
  setImportText: (text: string) => void
  setIsExclusionsOpen: (open: boolean) => void
  setPendingExclusions: (ids: number[]) => void
  openExclusions: () => void
  /** The exclusions dialog's apply: ids as text become numbers, any that are not dropped. */
  applyExclusions: (ids: readonly string[]) => void
}

// Only the answer of the latest search may replace the suggestions: an
// earlier, slower answer arriving after a later one would show suggestions
// for text the user no longer has in the field.
let searchSequence = 0
let searchTimer: ReturnType<typeof setTimeout> | undefined
// Likewise for the editor: a slow detail of a group the user has already
// left must not replace the draft of the one now selected.
let detailSequence = 0

function cancelPlayerSearch() {
  if (searchTimer !== undefined) clearTimeout(searchTimer)
  searchTimer = undefined
  searchSequence++
}

const clearedSearch = { playerOptions: [] as Option[], searchedPlayerQuery: null, isSearchingPlayers: false }

const initialData = () => ({
  groups: [] as GroupSummary[],
  guildOptions: [] as Option[],
  selectedGroupId: null as number | null,
  draft: newDraft('roster'),
  searchText: '',
  memberInput: '',
  playerOptions: [] as Option[],
  searchedPlayerQuery: null as string | null,
  isSearchingPlayers: false,
  isLoading: true,
  isSaving: false,
  isImportOpen: false,
  importText: '',
  importPreview: null as GroupImportPreview | null,
  importResult: null as GroupImportResult | null,
  isExclusionsOpen: false,
  pendingExclusions: [] as number[],
})

/** For tests: the store as a fresh front end has it. */
export function resetGroupsStore() {
  cancelPlayerSearch()
  detailSequence++
  useGroupsStore.setState(initialData())
}

export const useGroupsStore = create<GroupsState>((set, get) => {
  const fetchGroups = async () => {
    const groups = await invoke<GroupSummary[]>('get_groups')
    set({ groups: Array.isArray(groups) ? groups : [] })
  }
  const fetchGuildOptions = async () => {
    const guilds = await invoke<GuildOption[]>('get_group_guilds')
    set({ guildOptions: Array.isArray(guilds) ? guilds.map(guildOption) : [] })
  }
  const reloadGroups = async () => {
    try {
      await fetchGroups()
    } catch (error) {
      failure(error)
    }
  }
  const takeGroup = (detail: GroupDetail) => {
    detailSequence++
    set({ draft: draftFromDetail(detail), selectedGroupId: detail.groupId })
  }

  return {
    ...initialData(),

    loadGroups: reloadGroups,

    loadGuildOptions: async () => {
      try {
        await fetchGuildOptions()
      } catch (error) {
        failure(error)
      }
    },

    loadInitialData: async () => {
      set({ isLoading: true })
      try {
        await Promise.all([fetchGroups(), fetchGuildOptions()])
      } catch (error) {
        failure(error)
      } finally {
        set({ isLoading: false })
      }
    },

    loadGroupDetail: async (groupId) => {
      const sequence = ++detailSequence
      try {
        const detail = await invoke<GroupDetail>('get_group', { groupId })
        if (sequence === detailSequence) set({ draft: draftFromDetail(detail) })
      } catch (error) {
        if (sequence === detailSequence) failure(error)
      }
    },

    searchPlayers: async (query) => {
      const sequence = ++searchSequence
      set({ isSearchingPlayers: true })
      let options: Option[] = []
      try {
        const names = await invoke<string[]>('local_logs_search_players', { query })
        options = Array.isArray(names) ? names.map((name) => ({ label: name, value: name })) : []
      } catch {
        options = []
      }
      if (sequence !== searchSequence) return
      set({ playerOptions: options, searchedPlayerQuery: query, isSearchingPlayers: false })
    },

    saveDraft: async () => {
      const draft = get().draft
      // The core reads an empty guild as none and would store a guild group
      // without its guild as a team: it is refused here instead.
      if (draft.guildId === '') {
        toast.error('Select a guild')
        return false
      }
      set({ isSaving: true })
      try {
        let detail: GroupDetail
        const groupId = draft.groupId
        if (groupId === undefined) {
          detail = await invoke<GroupDetail>('create_group', { input: draft })
        } else {
          detail = await invoke<GroupDetail>('update_group', { groupId, input: draft })
          if (draft.guildId === null) {
            detail = await invoke<GroupDetail>('bulk_set_members', { groupId, accountNames: draft.members })
          }
          detail = await invoke<GroupDetail>('set_group_exclusions', { groupId, bossIds: draft.exclusions })
        }
        takeGroup(detail)
        await reloadGroups()
        toast.success(groupId === undefined ? 'Group created' : 'Group updated')
        return true
      } catch (error) {
        failure(error)
        return false
      } finally {
        set({ isSaving: false })
      }
    },

    deleteGroup: async () => {
      const groupId = get().draft.groupId
      if (groupId === undefined) {
        get().startDraft()
        return
      }
      try {
        await invoke('delete_group', { groupId })
        get().startDraft()
        await reloadGroups()
        toast.success('Group deleted')
      } catch (error) {
        failure(error)
      }
    },

    exportCurrentGroup: async () => {
      const groupId = get().draft.groupId
      if (groupId === undefined) return
      try {
        await copyText(invoke<string>('export_group', { groupId }))
        toast.success('Export copied to clipboard')
      } catch (error) {
        failure(error)
      }
    },

    addGroupMember: async () => {
      const { draft, memberInput } = get()
      const accountName = memberInput.trim()
      if (!accountName || draft.guildId !== null) return
      if (draft.groupId === undefined) {
        set({ draft: { ...draft, members: [...draft.members, accountName] } })
        get().setMemberInput('')
        return
      }
      try {
        const detail = await invoke<GroupDetail>('add_group_member', { groupId: draft.groupId, accountName })
        takeGroup(detail)
        get().setMemberInput('')
        await reloadGroups()
      } catch (error) {
        failure(error)
      }
    },

    removeGroupMember: async (accountName) => {
      const draft = get().draft
      if (draft.guildId !== null) return
      if (draft.groupId === undefined) {
        set({ draft: { ...draft, members: draft.members.filter((name) => name !== accountName) } })
        return
      }
      try {
        const detail = await invoke<GroupDetail>('remove_group_member', { groupId: draft.groupId, accountName })
        takeGroup(detail)
        await reloadGroups()
      } catch (error) {
        failure(error)
      }
    },

    previewImport: async () => {
      try {
        const preview = await invoke<GroupImportPreview>('preview_group_import', { encoded: get().importText })
        set({ importPreview: preview, importResult: null })
      } catch (error) {
        set({ importPreview: null, importResult: null })
        failure(error)
      }
    },

    importGroup: async (options = {}) => {
      const input = {
        convertMissingGuildToRoster: false,
        encoded: get().importText,
        overrideExisting: false,
        renameTo: null,
        ...options,
      }
      try {
        const result = await invoke<GroupImportResult>('import_group', { input })
        set({ importResult: result })
        if (result?.status === 'imported' && result.group) {
          takeGroup(result.group)
          set({ importText: '', importPreview: null, isImportOpen: false })
          await reloadGroups()
          toast.success('Group imported')
        }
      } catch (error) {
        failure(error)
      }
    },

    setSelectedGroupId: (groupId) => {
      if (groupId === get().selectedGroupId) return
      detailSequence++
      set({ selectedGroupId: groupId })
      if (groupId !== null) void get().loadGroupDetail(groupId)
    },
    setDraft: (draft) => set({ draft }),
    updateDraft: (changes) => set({ draft: { ...get().draft, ...changes } }),
    startDraft: (draft = newDraft('roster')) => {
      detailSequence++
      set({ selectedGroupId: null, draft })
    },
    setDraftType: (kind) => {
      const { draft, guildOptions } = get()
      if (kind === 'roster') {
        set({ draft: { ...draft, guildId: null } })
        return
      }
      const guildId = draft.guildId || guildOptions[0]?.value || ''
      set({ draft: { ...draft, guildId, members: [] } })
    },
    setSearchText: (searchText) => set({ searchText }),
    setMemberInput: (memberInput) => {
      cancelPlayerSearch()
      const query = memberInput.trim()
      if (!query) {
        set({ memberInput, ...clearedSearch })
        return
      }
      set({ memberInput })
      searchTimer = setTimeout(() => {
        searchTimer = undefined
        void get().searchPlayers(query)
      }, PLAYER_SEARCH_DELAY_MS)
    },
    setIsImportOpen: (isImportOpen) => set({ isImportOpen }),
    setImportText: (importText) => set({ importText }),
    setIsExclusionsOpen: (isExclusionsOpen) => set({ isExclusionsOpen }),
    setPendingExclusions: (pendingExclusions) => set({ pendingExclusions }),
    openExclusions: () => set({ pendingExclusions: [...get().draft.exclusions], isExclusionsOpen: true }),
    applyExclusions: (ids) => {
      const numbers = ids.map((id) => (typeof id === 'string' && id.trim() !== '' ? Number(id) : Number.NaN)).filter(Number.isFinite)
      set({ pendingExclusions: numbers, draft: { ...get().draft, exclusions: numbers }, isExclusionsOpen: false })
    },
  }
})
