import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeIpc } from '../bridge/fakeIpc'
import { setSettingAndAnnounce } from '../settings/settings'
import { log } from './testRows'
import { folderUrl, setPause, useLogsStore } from './logsStore'
import type { LogRow } from './types'

const toasts = vi.hoisted(() => [] as Array<[string, unknown]>)
vi.mock('../ui/toast', () => {
  const record = (kind: string) => (message: unknown) => void toasts.push([kind, message])
  return { toast: Object.assign(record('default'), { success: record('success'), error: record('error'), info: record('info') }) }
})

const row = (fields: Parameters<typeof log>[0]): LogRow => ({ ...log(fields), matchedGroups: [] })
const action = (label: string) => useLogsStore.getState().bulkActions.find((a) => a.label === label)!

beforeEach(() => {
  toasts.length = 0
  setPause(async () => {})
  useLogsStore.setState({ ...useLogsStore.getInitialState() })
})
afterEach(() => vi.restoreAllMocks())

describe('bulk actions', () => {
  it('uploads only rows not yet uploaded, the parse threads at a time, then reloads once', async () => {
    let inFlight = 0
    let most = 0
    const fake = installFakeIpc({
      get_setting: ({ key }) => (key === 'threads' ? 2 : null),
      engine_process_file: async () => {
        inFlight += 1
        most = Math.max(most, inFlight)
        await new Promise((r) => setTimeout(r, 5))
        inFlight -= 1
        return null
      },
    })
    const reload = vi.fn(async () => {})
    useLogsStore.setState({ loadLogsCallback: reload })
    const rows = [row({ path: '/a' }), row({ path: '/b', isUploaded: true }), row({ path: '/c' }), row({ path: '/d' }), row({ path: '/e' })]
    await action('Upload').action(rows.slice(0, 3))
    expect(fake.calls.filter((c) => c.cmd === 'engine_process_file').map((c) => c.args)).toEqual([
      { path: '/a', upload: true },
      { path: '/c', upload: true },
    ])
    expect(toasts).toContainEqual(['success', '2 logs uploaded'])
    expect(reload).toHaveBeenCalledTimes(1)
    await action('Upload').action(rows)
    expect(most).toBe(2)
  })

  it.each([
    ['Upload', [row({ isUploaded: true })], 'No selected logs can be uploaded'],
    ['Copy URL', [row({ isUploaded: false, dpsReportUrl: 'https://dps.report/a' })], 'No selected logs have been uploaded yet'],
    ['Copy URL with details', [row({ isUploaded: true })], 'No selected logs have been uploaded yet'],
    ['Delete', [], 'No selected logs can be deleted locally'],
  ])('%s with nothing to act on says so', async (label, rows, message) => {
    installFakeIpc({})
    await action(label).action(rows)
    expect(toasts).toEqual([['error', message]])
  })

  it('copies the links of uploaded rows, one line each, with details', async () => {
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const rows = [
      row({ logId: 131329, durationMs: 83_456, success: true, isUploaded: true, dpsReportUrl: 'https://dps.report/a' }),
      row({ isUploaded: true }),
      row({ path: '/x/y.zevtc', isUploaded: true, dpsReportUrl: 'https://dps.report/b' }),
    ]
    await action('Copy URL with details').action(rows)
    expect(writeText).toHaveBeenCalledWith('Vale Guardian (1:23.456) S: https://dps.report/a\ny.zevtc (?:??.???) F: https://dps.report/b')
    expect(toasts).toEqual([['success', '2 URLs copied to clipboard']])
  })

  it('deletes every pending log, 8 at a time, failures ignored, then one reload and the count', async () => {
    let inFlight = 0
    let most = 0
    const deleted: string[] = []
    installFakeIpc({
      local_logs_delete: async ({ path, deleteFile }) => {
        expect(deleteFile).toBe(true)
        inFlight += 1
        most = Math.max(most, inFlight)
        await new Promise((r) => setTimeout(r, 2))
        inFlight -= 1
        if (path === '/3') throw 'Permission denied'
        deleted.push(String(path))
        return null
      },
    })
    const reload = vi.fn(async () => {})
    useLogsStore.setState({ loadLogsCallback: reload })
    await action('Delete').action(Array.from({ length: 30 }, (_, i) => row({ path: `/${i}` })))
    expect(useLogsStore.getState().isDeleteConfirmOpen).toBe(true)
    await useLogsStore.getState().confirmDeleteLogs()
    expect(deleted).toHaveLength(29)
    expect(most).toBe(8)
    expect(reload).toHaveBeenCalledTimes(1)
    expect(toasts).toEqual([['success', 'Deleted 30 logs locally']])
    expect(useLogsStore.getState()).toMatchObject({ isDeleteConfirmOpen: false, pendingDeletePaths: [] })
  })
})

describe('Debug', () => {
  it('opens the delete confirmation when the source is gone and the log is not server-only', async () => {
    const fake = installFakeIpc({ local_logs_source_exists: () => false })
    await useLogsStore.getState().handleDebug(log({ path: '/gone.zevtc', logId: 131330 }))
    expect(useLogsStore.getState()).toMatchObject({ isDeleteConfirmOpen: true, pendingDeletePaths: [{ path: '/gone.zevtc', name: 'Gorseval' }], debugTargetId: null })
    expect(fake.calls.map((c) => c.cmd)).toEqual(['local_logs_source_exists'])
  })

  it('fetches a server-only log back with the download host, parses it and shows it', async () => {
    const fake = installFakeIpc({
      local_logs_source_exists: () => false,
      load_config: () => ({ apiUrl: 'a', cdnUrl: 'https://cdn.example', webUrl: 'w' }),
      local_logs_download_evtc: ({ hash }) => `/home/u/logs/downloaded-zevtc/${hash}.zevtc`,
      engine_process_file: () => null,
    })
    await useLogsStore.getState().handleDebug(log({ path: '/old.zevtc', status: 'server_only', hash: 'ab12' }))
    expect(fake.calls.find((c) => c.cmd === 'local_logs_download_evtc')!.args).toEqual({ hash: 'ab12', cdnUrl: 'https://cdn.example' })
    expect(fake.calls.find((c) => c.cmd === 'engine_process_file')!.args).toEqual({ path: '/home/u/logs/downloaded-zevtc/ab12.zevtc', upload: false })
    expect(useLogsStore.getState().debugTargetId).toMatch(/^local-/)
  })

  it('opens a debug window when the setting says so, and falls back to this window when that fails', async () => {
    let fail = false
    const fake = installFakeIpc({
      local_logs_source_exists: () => true,
      get_setting: () => true,
      set_setting: () => null,
      open_debug_window: () => {
        if (fail) throw 'no window'
        return null
      },
    })
    await useLogsStore.getState().loadDebugOpenInNewWindow()
    await useLogsStore.getState().handleDebug(log({ path: '/a.zevtc' }))
    expect(fake.calls.find((c) => c.cmd === 'open_debug_window')!.args).toEqual({ id: 'local-L2EuemV2dGM' })
    expect(useLogsStore.getState().debugTargetId).toBeNull()
    fail = true
    await useLogsStore.getState().handleDebug(log({ path: '/a.zevtc' }))
    expect(useLogsStore.getState().debugTargetId).toBe('local-L2EuemV2dGM')

    const unsubscribe = useLogsStore.getState().subscribeToDebugOpenInNewWindowUpdates()
    await setSettingAndAnnounce('debugOpenInNewWindow', false)
    expect(useLogsStore.getState().debugOpenInNewWindow).toBe(false)
    unsubscribe()
  })
})

describe('single actions', () => {
  it('Parse queues, pauses, reloads; a failure shows the core text', async () => {
    let answer: () => unknown = () => null
    installFakeIpc({ engine_process_file: () => answer() })
    const reload = vi.fn(async () => {})
    useLogsStore.setState({ loadLogsCallback: reload })
    await useLogsStore.getState().handleParse(log())
    expect(toasts).toEqual([['success', 'Log has been queued for processing']])
    expect(reload).toHaveBeenCalledTimes(1)
    answer = () => {
      throw 'Elite Insights is not installed. Please install it from Settings.'
    }
    await useLogsStore.getState().handleUpload(log())
    expect(toasts.slice(1)).toEqual([['info', 'Queued for upload'], ['error', 'Elite Insights is not installed. Please install it from Settings.']])
  })

  it('a manual refresh runs the reload once at a time and reports', async () => {
    let release!: () => void
    const reload = vi.fn(() => new Promise<void>((resolve) => (release = resolve)))
    useLogsStore.setState({ loadLogsCallback: reload })
    const first = useLogsStore.getState().handleRefresh()
    await useLogsStore.getState().handleRefresh()
    release()
    await first
    expect(reload).toHaveBeenCalledTimes(1)
    expect(toasts).toEqual([['success', 'Refresh complete']])
  })

  it.each([
    ['/home/u/logs/a.zevtc', 'file:///home/u/logs'],
    ['C:\\Users\\u\\a.zevtc', 'file:///C:/Users/u'],
  ])('the folder of %s opens as %s', (path, url) => {
    expect(folderUrl(path)).toBe(url)
  })
})
