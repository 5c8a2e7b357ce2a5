import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { INITIAL_ENGINE_STATUS, useEngineStore } from '../shell/engineStore'
import { resetStartupDuties } from '../shell/startup'
import { resetUpdateState } from '../shell/updates'
import { renderApp, settingsFileCore } from '../test/renderApp'
import type { StoredLocalLog } from '../logs/types'
import { recentLogDate, recentLogMode, recentLogName, recentLogResult } from './recentLogs'

beforeEach(() => {
  resetStartupDuties()
  resetUpdateState()
  localStorage.clear()
  useEngineStore.setState({ engineStatus: INITIAL_ENGINE_STATUS, logCacheStats: null })
})
afterEach(() => {
  cleanup()
  delete window.__BRENK_IPC__
})

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement

describe('onboarding wizard', () => {
  it.each([
    ['no directories', {}, true],
    ['scan directories but no cache directory', { scanDirectories: ['/logs'] }, true],
    ['scan directories and a blank cache directory', { scanDirectories: ['/logs'], logDataCacheDirectory: '  ' }, true],
    ['a cache directory but no scan directory', { scanDirectories: [], logDataCacheDirectory: '/cache' }, true],
    ['both', { scanDirectories: ['/logs'], logDataCacheDirectory: '/cache' }, false],
  ])('"Next" on the first step with %s: disabled %s', async (_, stored, disabled) => {
    await renderApp('#/', settingsFileCore({ onboarding: true, ...stored }).handlers)
    expect(await screen.findByText('Welcome to Brenk')).toBeTruthy()
    await screen.findByText('Log Directory')
    await waitFor(() => expect(button('Next').disabled).toBe(disabled))
  })

  it('walks the three steps and "Complete Setup" stores onboarding off and shows the dashboard', async () => {
    const { handlers, writes } = settingsFileCore({ scanDirectories: ['/logs'], logDataCacheDirectory: '/cache', homeLayout: [] })
    await renderApp('#/', handlers)
    await screen.findByText('Log Directory')
    fireEvent.click(button('Back'))
    expect(screen.getByText('Log Directory')).toBeTruthy()
    await waitFor(() => expect(button('Next').disabled).toBe(false))
    fireEvent.click(button('Next'))
    for (const title of ['App Behavior', 'Auto Process', 'Threads']) expect(await screen.findByRole('heading', { name: title })).toBeTruthy()
    fireEvent.click(button('Back'))
    await waitFor(() => expect(button('Next').disabled).toBe(false))
    fireEvent.click(button('Next'))
    fireEvent.click(button('Next'))
    expect(await screen.findByRole('button', { name: 'Complete Setup' })).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull()
    fireEvent.click(button('Complete Setup'))
    expect(await screen.findByTestId('dashboard')).toBeTruthy()
    expect(writes.filter((w) => w.key === 'onboarding')).toEqual([{ key: 'onboarding', value: false }])
    expect(screen.queryByText('Welcome to Brenk')).toBeNull()
  })

  it('"Back" shows the first step as it was, "Next" enabled at once', async () => {
    const { handlers } = settingsFileCore({ onboarding: true, scanDirectories: ['/logs'], logDataCacheDirectory: '/cache' })
    await renderApp('#/', handlers)
    await waitFor(() => expect(button('Next').disabled).toBe(false))
    fireEvent.click(button('Next'))
    expect(await screen.findByRole('heading', { name: 'Threads' })).toBeTruthy()
    fireEvent.click(button('Back'))
    expect(screen.getByRole('heading', { name: 'Log Directory' })).toBeTruthy()
    expect(screen.queryByRole('heading', { name: 'Threads' })).toBeNull()
    expect(button('Next').disabled).toBe(false)
  })

  it('a thread count moved right before "Next" is still stored', async () => {
    const { handlers, writes } = settingsFileCore({ onboarding: true, scanDirectories: ['/logs'], logDataCacheDirectory: '/cache', threads: 2 })
    await renderApp('#/', handlers)
    await waitFor(() => expect(button('Next').disabled).toBe(false))
    fireEvent.click(button('Next'))
    const slider = await screen.findByRole('slider', { name: 'Threads' })
    await waitFor(() => expect(screen.getByTestId('threads-value').textContent).toBe('2'))
    fireEvent.change(slider, { target: { value: '5' } })
    fireEvent.click(button('Next'))
    expect(await screen.findByRole('button', { name: 'Complete Setup' })).toBeTruthy()
    await waitFor(() => expect(writes.filter((w) => w.key === 'threads')).toEqual([{ key: 'threads', value: 5 }]))
  })

  it('stays in place when storing the completion fails', async () => {
    const { handlers } = settingsFileCore({ scanDirectories: ['/logs'], logDataCacheDirectory: '/cache' }, {}, ['onboarding'])
    await renderApp('#/', handlers)
    await screen.findByText('Log Directory')
    await waitFor(() => expect(button('Next').disabled).toBe(false))
    fireEvent.click(button('Next'))
    fireEvent.click(button('Next'))
    fireEvent.click(await screen.findByRole('button', { name: 'Complete Setup' }))
    expect(await screen.findByText('settings file is read-only')).toBeTruthy()
    expect(screen.getByText('Welcome to Brenk')).toBeTruthy()
    expect(screen.queryByTestId('dashboard')).toBeNull()
  })

  it('shows nothing when the settings cannot be read', async () => {
    const { fake } = await renderApp('#/', settingsFileCore({}, { get_setting: ({ key }) => {
      if (key === 'lastVersion') return '0.4.3'
      throw 'store unreadable'
    } }).handlers)
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === 'get_setting' && c.args.key === 'homeLayout')).toBe(true))
    await act(async () => {})
    expect(screen.queryByText('Welcome to Brenk')).toBeNull()
    expect(screen.queryByTestId('dashboard')).toBeNull()
  })
})

describe('dashboard', () => {
  const layoutWrites = (writes: Array<{ key: string; value: unknown }>) => writes.filter((w) => w.key === 'homeLayout').map((w) => w.value)

  it('an empty layout shows two empty rows; adding "recent-logs" stores it at 1,1 as 3 x 2', async () => {
    const { handlers, writes } = settingsFileCore({ onboarding: false, homeLayout: [] })
    await renderApp('#/', handlers)
    const grid = await screen.findByTestId('tile-grid')
    expect(grid.dataset.rows).toBe('2')
    await waitFor(() => expect(layoutWrites(writes)).toEqual([[]]))
    fireEvent.click(button('+ Customize'))
    const dialog = await screen.findByRole('dialog', { name: 'Customize Grid' })
    const tile = within(dialog).getByRole('button', { name: /recent-logs/ })
    expect(tile.title).toBe('Add tile to grid')
    fireEvent.click(tile)
    await waitFor(() => expect(layoutWrites(writes).at(-1)).toEqual([{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }]))
    expect(layoutWrites(writes)).toHaveLength(2)
    expect(within(dialog).getByRole('button', { name: /recent-logs/ }).title).toBe('Already added to grid')
    expect((within(dialog).getByRole('button', { name: /recent-logs/ }) as HTMLButtonElement).disabled).toBe(true)
  })

  it('a missing layout shows the recent-logs tile and stores it right after the load', async () => {
    const { handlers, writes } = settingsFileCore({ onboarding: false })
    await renderApp('#/', handlers)
    expect(await screen.findByTestId('tile-recent-logs')).toBeTruthy()
    await waitFor(() => expect(layoutWrites(writes)).toEqual([[{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }]]))
  })

  it('the resize and remove buttons change the stored layout once each, within the limits', async () => {
    const { handlers, writes } = settingsFileCore({ onboarding: false, homeLayout: [{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }] })
    await renderApp('#/', handlers)
    await screen.findByTestId('tile-recent-logs')
    expect(button('Grow width').disabled).toBe(true)
    fireEvent.click(button('Shrink width'))
    fireEvent.click(button('Grow height'))
    await waitFor(() => expect(layoutWrites(writes).at(-1)).toEqual([{ id: 'recent-logs', x: 1, y: 1, colSpan: 2, rowSpan: 3 }]))
    fireEvent.click(button('Remove recent-logs'))
    await waitFor(() => expect(layoutWrites(writes).at(-1)).toEqual([]))
    expect(layoutWrites(writes)).toHaveLength(4)
    expect(screen.queryByTestId('tile-recent-logs')).toBeNull()
  })
})

const log = (over: Partial<StoredLocalLog>): StoredLocalLog => ({
  path: '/logs/a.zevtc', hash: null, status: 'parsed', logId: null, startTimeUnix: null, durationMs: null, success: null,
  encounterHealthPercent: null, playerCount: null, difficultyId: null, fractalScale: null, presentFractalInstabilities: null,
  professionId: null, dps: null, gw2Build: null, recordedBy: null, recorderIsCommander: null, playerSearchItems: null,
  players: null, isUploaded: null, htmlPath: null, dpsReportUrl: null, lastError: null, tagIds: null, ...over,
})

describe('a recent log line', () => {
  it.each([
    [{ difficultyId: 4 }, 'QP'],
    [{ difficultyId: null }, 'NM'],
    [{ difficultyId: 1 }, 'CM'],
  ])('mode of %o is %s', (over, acronym) => {
    expect(recentLogMode(log(over)).acronym).toBe(acronym)
  })

  it.each([
    [{ success: false, encounterHealthPercent: 37.6 }, { kind: 'health', text: '38%' }],
    [{ success: true, encounterHealthPercent: 0 }, { kind: 'success' }],
    [{ success: true, encounterHealthPercent: null }, null],
    [{ success: null, encounterHealthPercent: 100 }, { kind: 'health', text: '100%' }],
  ])('result of %o', (over, result) => {
    expect(recentLogResult(log(over))).toEqual(result)
  })

  it.each([
    [{ logId: 131329, path: '/logs/x.zevtc' }, 'Vale Guardian'],
    [{ logId: null, path: '/logs/w1/20240101.zevtc' }, '20240101.zevtc'],
    [{ logId: null, path: '' }, 'Unknown log'],
  ])('name of %o is %s', (over, name) => {
    expect(recentLogName(log(over))).toBe(name)
  })

  it('has no date without a start time', () => {
    expect(recentLogDate(null, 'en-US')).toBe('')
    expect(recentLogDate(1_700_000_000, 'en-US')).toMatch(/Nov 1[45], \d\d:\d\d/)
  })
})

describe('recent-logs tile', () => {
  const dashboard = { onboarding: false, homeLayout: [{ id: 'recent-logs', x: 1, y: 1, colSpan: 3, rowSpan: 2 }] }

  it('asks for the ten newest logs and shows them newest first', async () => {
    const rows = [log({ path: '/l/b.zevtc', logId: 131329, difficultyId: 4 }), log({ path: '/l/a.zevtc', success: false, encounterHealthPercent: 37.6 })]
    const { handlers } = settingsFileCore(dashboard, { local_logs_query: () => ({ logs: rows, total: 2 }) })
    const { fake } = await renderApp('#/', handlers)
    const lines = await screen.findAllByTestId('recent-log')
    expect(lines.map((l) => l.textContent)).toEqual([expect.stringContaining('QPVale Guardian'), expect.stringContaining('NMa.zevtc38%')])
    expect(fake.calls.find((c) => c.cmd === 'local_logs_query')?.args).toEqual({
      params: { sortBy: 'startTimeUnix', sortDesc: true, limit: 10, offset: 0 },
      useSavedFilters: false,
    })
  })

  it.each([
    ['no rows', () => ({ logs: [], total: 0 }), 'No recent local logs found.'],
    ['a failure with the core text', () => { throw 'database is locked' }, 'database is locked'],
  ])('%s shows "%s"', async (_, answer, text) => {
    await renderApp('#/', settingsFileCore(dashboard, { local_logs_query: answer }).handlers)
    expect((await screen.findAllByText(text)).length).toBeGreaterThan(0)
  })

  it('uploads a log counted as uploaded but without a link, then opens the new link', async () => {
    let uploaded = false
    const row = log({ path: '/l/a.zevtc', status: 'uploaded' })
    const { handlers } = settingsFileCore(dashboard, {
      local_logs_query: () => ({ logs: [uploaded ? { ...row, dpsReportUrl: 'https://dps.report/abc' } : row], total: 1 }),
      engine_process_file: () => {
        uploaded = true
        return null
      },
      'plugin:opener|open_url': () => null,
    })
    const { fake } = await renderApp('#/', handlers)
    fireEvent.click(await screen.findByRole('button', { name: 'Open server report' }))
    expect(await screen.findByText('Uploaded')).toBeTruthy()
    expect(fake.calls.filter((c) => c.cmd === 'engine_process_file').map((c) => c.args)).toEqual([{ path: '/l/a.zevtc', upload: true }])
    expect(fake.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args)).toEqual([{ url: 'https://dps.report/abc' }])
  })

  it('opens an existing link without uploading, and names a failed upload', async () => {
    const rows = [log({ path: '/l/a.zevtc', dpsReportUrl: 'https://dps.report/x', isUploaded: true }), log({ path: '/l/b.zevtc' })]
    const { handlers } = settingsFileCore(dashboard, {
      local_logs_query: () => ({ logs: rows, total: 2 }),
      engine_process_file: () => {
        throw 'dps.report is down'
      },
      'plugin:opener|open_url': () => null,
    })
    const { fake } = await renderApp('#/', handlers)
    fireEvent.click(await screen.findByRole('button', { name: 'Open server report' }))
    fireEvent.click(screen.getByRole('button', { name: 'Upload log' }))
    expect(await screen.findByText('dps.report is down')).toBeTruthy()
    expect(fake.calls.filter((c) => c.cmd === 'engine_process_file').map((c) => c.args)).toEqual([{ path: '/l/b.zevtc', upload: true }])
    expect(fake.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args)).toEqual([{ url: 'https://dps.report/x' }])
    await waitFor(() => expect((screen.getByRole('button', { name: 'Upload log' }) as HTMLButtonElement).disabled).toBe(false))
  })
})
