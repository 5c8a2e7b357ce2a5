import { create } from 'zustand'
import { errorText, invoke, messageOf, openUrl, revealItemInDir } from '../bridge'
import { getSetting, onSettingUpdated } from '../settings/settings'
import { loadCdnUrl } from '../shell/config'
import { encodeDebugId } from '../shell/debugId'
import { openLog } from '../shell/reportViewer'
import type { BulkAction, SortEntry } from '../table'
import { toast } from '../ui/toast'
import { detailLine, displayName, plural, safeLink } from './format'
import { useLogTagsStore } from './logTagsStore'
import { runPool } from './pool'
import type { GroupSummary, LogRow, StoredLocalLog } from './types'

export interface PendingDelete {
  path: string
  name: string
}

/** Deletions in flight at once; each one also asks every view to refresh. */
export const DELETE_POOL = 8

export interface LogsState {
  sortingState: SortEntry[]
  isRefreshing: boolean
  isDeleteConfirmOpen: boolean
  pendingDeletePaths: PendingDelete[]
  debugOpenInNewWindow: boolean
  debugTargetId: string | null
  availableGroups: GroupSummary[]
  loadLogsCallback: (() => Promise<void>) | null

  setSortingState: (sorting: SortEntry[]) => void
  setLoadLogsCallback: (callback: (() => Promise<void>) | null) => void
  clearDebugTarget: () => void
  handleRefresh: () => Promise<void>
  startManualProcess: (path: string, upload: boolean) => Promise<void>
  queueDeleteLocal: (log: StoredLocalLog) => void
  cancelDeleteLogs: () => void
  confirmDeleteLogs: () => Promise<void>
  openLocal: (log: StoredLocalLog) => void
  handleParse: (log: StoredLocalLog) => Promise<void>
  handleUpload: (log: StoredLocalLog) => Promise<void>
  handleDebug: (log: StoredLocalLog) => Promise<void>
  showInFolder: (log: StoredLocalLog) => Promise<void>
  openDpsReport: (log: StoredLocalLog) => Promise<void>
  copyLink: (log: StoredLocalLog, withDetails: boolean) => Promise<void>
  loadAvailableGroups: () => Promise<void>
  loadDebugOpenInNewWindow: () => Promise<void>
  subscribeToDebugOpenInNewWindowUpdates: () => () => void
  bulkActions: BulkAction<LogRow>[]
}

let pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))
/** For tests: the pause between an action and its reload. */
export function setPause(next: (ms: number) => Promise<void>) {
  pause = next
}

async function uploadThreads(): Promise<number> {
  try {
    const threads = Number(await getSetting('threads'))
    return Number.isFinite(threads) && threads >= 1 ? threads : 2
  } catch {
    return 2
  }
}

async function copy(text: string, done: string) {
  try {
    await navigator.clipboard.writeText(text)
    toast.success(done)
  } catch {
    toast.error('Failed to copy URL')
  }
}

/** A folder path as a file address: "file:///C:/…" for a drive path, else "file:///…". */
export function folderUrl(path: string): string {
  const folder = path.replace(/\\/g, '/').replace(/\/[^/]*$/, '')
  return /^[A-Za-z]:/.test(folder) ? `file:///${folder}` : `file://${folder}`
}

export const useLogsStore = create<LogsState>((set, get) => {
  const reload = async () => {
    await get().loadLogsCallback?.()
  }

  const bulkActions: BulkAction<LogRow>[] = [
    { label: 'Tag', icon: 'star', variant: 'warning', action: (rows) => useLogTagsStore.getState().openBulkTagDialog(rows) },
    {
      label: 'Upload',
      icon: 'upload',
      variant: 'info',
      action: async (rows) => {
        const targets = rows.filter((row) => !row.isUploaded)
        if (targets.length === 0) {
          toast.error('No selected logs can be uploaded')
          return
        }
        // Each upload runs a parser of its own (no job permit): as many at
        // once as the parse threads, not one per selected row.
        await runPool(targets, await uploadThreads(), (row) => get().startManualProcess(row.path, true))
        toast.success(`${targets.length} log${plural(targets.length)} uploaded`)
        await reload().catch(() => {})
      },
    },
    {
      label: 'Copy URL',
      icon: 'share',
      variant: 'info',
      action: async (rows) => {
        const links = rows.filter((row) => row.isUploaded && row.dpsReportUrl).map((row) => row.dpsReportUrl as string)
        if (links.length === 0) {
          toast.error('No selected logs have been uploaded yet')
          return
        }
        await copy(links.join('\n'), `${links.length} URL${plural(links.length)} copied to clipboard`)
      },
    },
    {
      label: 'Copy URL with details',
      icon: 'share',
      variant: 'info',
      action: async (rows) => {
        const lines = rows.filter((row) => row.isUploaded && row.dpsReportUrl).map((row) => detailLine(row, row.dpsReportUrl as string))
        if (lines.length === 0) {
          toast.error('No selected logs have been uploaded yet')
          return
        }
        await copy(lines.join('\n'), `${lines.length} URL${plural(lines.length)} copied to clipboard`)
      },
    },
    {
      label: 'Delete',
      icon: 'delete',
      variant: 'error',
      action: (rows) => {
        if (rows.length === 0) {
          toast.error('No selected logs can be deleted locally')
          return
        }
        set({ pendingDeletePaths: rows.map((row) => ({ path: row.path, name: displayName(row) })), isDeleteConfirmOpen: true })
      },
    },
  ]

  return {
    sortingState: [{ id: 'startTimeUnix', desc: true }],
    isRefreshing: false,
    isDeleteConfirmOpen: false,
    pendingDeletePaths: [],
    debugOpenInNewWindow: false,
    debugTargetId: null,
    availableGroups: [],
    loadLogsCallback: null,

    setSortingState: (sortingState) => set({ sortingState }),
    setLoadLogsCallback: (loadLogsCallback) => set({ loadLogsCallback }),
    clearDebugTarget: () => set({ debugTargetId: null }),

    handleRefresh: async () => {
      const { isRefreshing, loadLogsCallback } = get()
      if (isRefreshing || !loadLogsCallback) return
      set({ isRefreshing: true })
      try {
        await loadLogsCallback()
        toast.success('Refresh complete')
      } catch (error) {
        toast.error(messageOf(error) ?? 'Refresh failed')
      } finally {
        set({ isRefreshing: false })
      }
    },

    startManualProcess: async (path, upload) => {
      await invoke('engine_process_file', { path, upload })
    },

    queueDeleteLocal: (log) => set({ pendingDeletePaths: [{ path: log.path, name: displayName(log) }], isDeleteConfirmOpen: true }),
    cancelDeleteLogs: () => set({ pendingDeletePaths: [], isDeleteConfirmOpen: false }),
    confirmDeleteLogs: async () => {
      const pending = get().pendingDeletePaths
      try {
        if (pending.length === 0) return
        await runPool(pending, DELETE_POOL, (entry) => invoke('local_logs_delete', { path: entry.path, deleteFile: true }))
        await reload()
        toast.success(`Deleted ${pending.length} log${plural(pending.length)} locally`)
      } catch (error) {
        toast.error(messageOf(error) ?? 'Failed to delete logs')
      } finally {
        set({ pendingDeletePaths: [], isDeleteConfirmOpen: false })
      }
    },

    openLocal: (log) => {
      if (!log.path) {
        toast.error('Log file path not available')
        return
      }
      void openLog(log.path, displayName(log))
    },

    handleParse: async (log) => {
      try {
        await get().startManualProcess(log.path, false)
        toast.success('Log has been queued for processing')
        await pause(500)
        await reload()
      } catch (error) {
        toast.error(errorText(error, 'Failed to queue log for processing'))
      }
    },

    handleUpload: async (log) => {
      try {
        toast.info('Queued for upload')
        await get().startManualProcess(log.path, true)
        await pause(500)
        await reload()
        toast.success('Uploaded')
      } catch (error) {
        toast.error(errorText(error, 'Failed to start upload processing'))
      }
    },

    handleDebug: async (log) => {
      let path = log.path
      if (!path) {
        toast.error('Log file path not available')
        return
      }
      let exists = true
      try {
        exists = (await invoke<boolean>('local_logs_source_exists', { path })) !== false
      } catch {
        exists = true
      }
      if (!exists && log.status === 'server_only' && log.hash) {
        try {
          const cdnUrl = await loadCdnUrl()
          path = await invoke<string>('local_logs_download_evtc', cdnUrl ? { hash: log.hash, cdnUrl } : { hash: log.hash })
          exists = true
          await get().startManualProcess(path, false)
        } catch (error) {
          toast.error(errorText(error, 'Failed to download source log'))
          return
        }
      }
      if (!exists) {
        get().queueDeleteLocal(log)
        return
      }
      const id = encodeDebugId(path)
      if (!id) {
        toast.error('Failed to encode log path for debug view')
        return
      }
      if (get().debugOpenInNewWindow) {
        try {
          await invoke('open_debug_window', { id })
          return
        } catch {
          // Fall back to this window.
        }
      }
      set({ debugTargetId: id })
    },

    showInFolder: async (log) => {
      try {
        await revealItemInDir(log.path)
      } catch {
        try {
          await openUrl(folderUrl(log.path))
        } catch (error) {
          toast.error(errorText(error, 'Failed to open folder'))
        }
      }
    },

    openDpsReport: async (log) => {
      const url = safeLink(log.dpsReportUrl)
      if (!url) {
        toast.error('No DPS.Report URL available')
        return
      }
      try {
        await openUrl(url)
      } catch {
        window.open(url, '_blank', 'noopener,noreferrer')
      }
    },

    copyLink: async (log, withDetails) => {
      if (!log.dpsReportUrl) {
        toast.error('No server URL available yet')
        return
      }
      if (withDetails) await copy(detailLine(log, log.dpsReportUrl), 'URL with details copied to clipboard')
      else await copy(log.dpsReportUrl, 'URL copied to clipboard')
    },

    loadAvailableGroups: async () => {
      try {
        const groups = await invoke<GroupSummary[]>('get_groups')
        set({ availableGroups: Array.isArray(groups) ? groups : [] })
      } catch {
        set({ availableGroups: [] })
      }
    },

    loadDebugOpenInNewWindow: async () => {
      try {
        set({ debugOpenInNewWindow: (await getSetting<boolean>('debugOpenInNewWindow')) === true })
      } catch {
        set({ debugOpenInNewWindow: false })
      }
    },

    subscribeToDebugOpenInNewWindowUpdates: () =>
      onSettingUpdated('debugOpenInNewWindow', (value) => set({ debugOpenInNewWindow: Boolean(value) })),

    bulkActions,
  }
})
