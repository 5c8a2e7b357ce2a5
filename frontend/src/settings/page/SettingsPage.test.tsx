import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { INITIAL_ENGINE_STATUS, useEngineStore } from '../../shell/engineStore'
import { resetStartupDuties } from '../../shell/startup'
import { resetUpdateState } from '../../shell/updates'
import { coreHandlers, renderApp, settingsFileCore } from '../../test/renderApp'
import { singleFlight } from './LogDataCache'
import { applyParserProgress, parserProgressText, type ParserProgress } from './ParserSection'

type Handlers = Parameters<typeof coreHandlers>[0]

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

/** Renders the settings page and shows the tab labelled `tab`. */
async function openSettings(handlers: Handlers, tab = 'General') {
  const rendered = await renderApp('#/settings', handlers)
  const trigger = await screen.findByRole('tab', { name: tab })
  fireEvent.mouseDown(trigger)
  await waitFor(() => expect(trigger.getAttribute('aria-selected')).toBe('true'))
  return rendered
}

const switchNamed = (name: string) => screen.getByRole('switch', { name }) as HTMLInputElement

describe('switches', () => {
  it.each([
    ['Keep Brenk running in the system tray when the window is closed', 'minimizeToTray', 'Failed to set minimize to tray setting'],
    ['Open debug page in a new window', 'debugOpenInNewWindow', 'Failed to set debug open behavior setting'],
    ['Parse phases', 'parsePhases', 'Failed to update parsePhases setting'],
    ['Keep JSON output', 'keepJson', 'Failed to toggle keep JSON output'],
    ['Automatically upload to Wingman', 'automaticUploadToWingman', 'Failed to toggle Wingman automatic upload'],
    ['Include backlog', 'autoProcessBacklog', 'Failed to toggle auto-process backlog'],
  ])('"%s" returns to the stored value when its write fails', async (label, key, message) => {
    const { handlers } = settingsFileCore(
      { scanDirectories: ['/logs'], logDataCacheDirectory: '/cache' },
      { engine_set_auto_process_backlog: () => null },
      [key],
    )
    const { fake } = await openSettings(handlers, key === 'minimizeToTray' || key === 'debugOpenInNewWindow' ? 'General' : 'Logs')
    const control = await screen.findByRole('switch', { name: label })
    await waitFor(() => expect(control.hasAttribute('disabled')).toBe(false))
    fireEvent.click(control)
    expect(await screen.findByText(message)).toBeTruthy()
    expect(switchNamed(label).checked).toBe(false)
    // The engine hears of the backlog only once it is stored.
    expect(fake.calls.some((c) => c.cmd === 'engine_set_auto_process_backlog')).toBe(false)
  })

  it.each([
    ['on', false, 'Failed to start auto process', 'engine_start'],
    ['off', true, 'Failed to stop auto process', 'engine_stop'],
  ])('turning Auto Process %s when the write fails names the action, shows the stored value and tells the engine nothing', async (_, stored, message, command) => {
    const { handlers } = settingsFileCore(
      { scanDirectories: ['/logs'], logDataCacheDirectory: '/cache', autoProcess: stored },
      { engine_start: () => null, engine_stop: () => null },
      ['autoProcess'],
    )
    const { fake } = await openSettings(handlers, 'Logs')
    const control = await screen.findByRole('switch', { name: 'Automatically parse new logs' })
    await waitFor(() => expect(control.hasAttribute('disabled')).toBe(false))
    await waitFor(() => expect(switchNamed('Automatically parse new logs').checked).toBe(stored))
    fireEvent.click(control)
    expect(await screen.findByText(message)).toBeTruthy()
    expect(switchNamed('Automatically parse new logs').checked).toBe(stored)
    expect(fake.calls.some((c) => c.cmd === command)).toBe(false)
  })

  it('Auto Process waits for both directories and follows the Directories section within a second', async () => {
    const { stored } = settingsFileCore({})
    const core = settingsFileCore(stored)
    await openSettings(core.handlers, 'Logs')
    await screen.findByText('Please select at least one log directory and a log data cache directory first to enable auto processing.')
    expect(switchNamed('Automatically parse new logs').disabled).toBe(true)
    expect(screen.queryByRole('switch', { name: 'Include backlog' })).toBeNull()
    stored.scanDirectories = ['/logs']
    stored.logDataCacheDirectory = '/cache'
    await waitFor(() => expect(switchNamed('Automatically parse new logs').disabled).toBe(false), { timeout: 2500 })
    expect(screen.getByRole('switch', { name: 'Include backlog' })).toBeTruthy()
  })

  it('the manual DPS Report switch cannot be changed whatever is stored', async () => {
    for (const value of [true, false]) {
      const { handlers, writes } = settingsFileCore({ manualUploadDpsReport: value })
      await openSettings(handlers, 'Logs')
      await waitFor(() => expect(switchNamed('Allow manual uploads to DPS Report').checked).toBe(value))
      expect(switchNamed('Allow manual uploads to DPS Report').disabled).toBe(true)
      expect(writes.some((w) => w.key === 'manualUploadDpsReport')).toBe(false)
      cleanup()
    }
  })
})

describe('stored values of another type', () => {
  it('threads 40 over a maximum of 16 shows 16; custom too short stores whole numbers of at least 0', async () => {
    const { handlers, writes } = settingsFileCore({ threads: 40, customTooShort: 'soon' })
    await openSettings(handlers, 'Logs')
    await waitFor(() => expect(screen.getByTestId('threads-value').textContent).toBe('16'))
    expect(screen.getByText('16 threads')).toBeTruthy()
    const field = screen.getByLabelText('Custom too short') as HTMLInputElement
    expect(field.value).toBe('2200')
    fireEvent.change(field, { target: { value: '-5' } })
    fireEvent.change(field, { target: { value: '2249.6' } })
    await waitFor(() => expect(writes.filter((w) => w.key === 'customTooShort').map((w) => w.value)).toEqual([0, 2250]))
  })
})

describe('thread slider', () => {
  it.each([
    [false, false],
    [true, true],
  ])('writes once after the last move; engine running now %s: restart asked %s', async (running, restarts) => {
    const { handlers, writes } = settingsFileCore({ threads: 2 }, { engine_set_threads: () => null })
    const { fake } = await openSettings(handlers, 'Logs')
    const slider = await screen.findByRole('slider', { name: 'Threads' })
    await waitFor(() => expect(screen.getByTestId('threads-value').textContent).toBe('2'))
    // The engine may start after the page loaded: the live status decides.
    act(() => useEngineStore.setState({ engineStatus: { ...INITIAL_ENGINE_STATUS, isRunning: running } }))
    for (const v of [3, 4, 5, 6]) fireEvent.change(slider, { target: { value: String(v) } })
    expect(writes.filter((w) => w.key === 'threads')).toEqual([])
    await waitFor(() => expect(writes.filter((w) => w.key === 'threads')).toEqual([{ key: 'threads', value: 6 }]))
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === 'engine_set_threads')).toBe(restarts))
    await new Promise((r) => setTimeout(r, 600))
    expect(writes.filter((w) => w.key === 'threads')).toHaveLength(1)
  })
})

describe('directories', () => {
  it('adds chosen folders once each, removes one, and Clear removes the cache key', async () => {
    const { handlers, stored } = settingsFileCore(
      { scanDirectories: ['/a'], logDataCacheDirectory: '/cache' },
      { 'plugin:dialog|open': () => ['/a', '/b', '/b'] },
    )
    await openSettings(handlers, 'Logs')
    await screen.findByText('/cache')
    fireEvent.click(screen.getByRole('button', { name: 'Add' }))
    await waitFor(() => expect(stored.scanDirectories).toEqual(['/a', '/b']))
    const list = screen.getByRole('list', { name: 'Scan directories' })
    await waitFor(() => expect(within(list).getAllByRole('listitem')).toHaveLength(2))
    fireEvent.click(within(list).getAllByRole('button', { name: 'Remove' })[0])
    await waitFor(() => expect(stored.scanDirectories).toEqual(['/b']))
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }))
    await screen.findByText('No cache directory selected.')
    expect('logDataCacheDirectory' in stored).toBe(false)
  })
})

describe('parser section', () => {
  const start: ParserProgress = { progress: 0, message: 'Preparing download...', stage: null }
  it.each([
    [{ type: 'progress', progress: 42, stage: 'download' }, { progress: 42, message: 'Preparing download...', stage: 'download' }],
    [{ type: 'status', message: 'Extracting' }, { progress: 0, message: 'Extracting', stage: null }],
    [{ type: 'status', message: 'Done', stage: 'complete' }, { progress: 100, message: 'Done', stage: 'complete' }],
    [{ type: 'other' }, start],
    [null, start],
  ])('event %j gives %j', (payload, state) => {
    expect(applyParserProgress(start, payload)).toEqual(state)
  })

  it.each([
    [{ progress: 150, message: 'Downloading', stage: 'download' }, false, 'Downloading 100%'],
    [{ progress: 37.4, message: '', stage: 'download' }, true, 'Updating... 37%'],
    [{ progress: 10, message: '', stage: 'extract' }, false, 'Downloading...'],
  ])('progress %j (installed %s) reads %s', (state, installed, text) => {
    expect(parserProgressText(state, installed)).toBe(text)
  })

  it('a check without an update shows the latest version and keeps "Check now", without the toast', async () => {
    const { handlers } = settingsFileCore({}, {
      ei_get_info: () => ({ installed: true, version: '3.1', path: '/ei/GuildWars2EliteInsights-CLI' }),
      ei_check_updates: () => ({ hasUpdate: false, currentVersion: '3.1', latestVersion: '3.1' }),
    })
    await openSettings(handlers)
    const section = await screen.findByRole('region', { name: 'Elite Insights Parser' })
    await within(section).findByText('Installed')
    fireEvent.click(within(section).getByRole('button', { name: 'Check now' }))
    await within(section).findByText('Latest Version:')
    expect(within(section).getByRole('button', { name: 'Check now' })).toBeTruthy()
    expect(screen.queryByText('New update available')).toBeNull()
  })

  it('an install it did not start shows as installed once its completion status arrives', async () => {
    let installed = false
    const { handlers } = settingsFileCore({}, {
      ei_get_info: () => (installed ? { installed: true, version: 'v3.1', path: '/ei/GuildWars2EliteInsights-CLI' } : { installed: false }),
      ei_download_install: () => new Promise(() => {}),
    })
    const { fake } = await openSettings(handlers)
    const section = await screen.findByRole('region', { name: 'Elite Insights Parser' })
    await within(section).findByText('Not Installed')
    installed = true
    act(() => fake.emit('ei:download-progress', { type: 'status', message: 'Elite Insights v3.1 installed.', stage: 'complete', progress: 100 }))
    expect(await within(section).findByText('Installed')).toBeTruthy()
    expect(within(section).getByText('v3.1')).toBeTruthy()
  })

  it('a failed download leaves the working state and says so', async () => {
    const { handlers } = settingsFileCore({}, {
      ei_get_info: () => ({ installed: false }),
      ei_download_install: () => {
        throw 'network down'
      },
    })
    await openSettings(handlers)
    fireEvent.click(await screen.findByRole('button', { name: 'Download' }))
    expect(await screen.findAllByText('Failed to download Elite Insights. Please try again.')).not.toHaveLength(0)
    expect(screen.getByRole('button', { name: 'Download' }).hasAttribute('disabled')).toBe(false)
    expect(screen.queryByRole('progressbar', { name: 'Elite Insights installation progress' })).toBeNull()
  })
})

describe('log data cache', () => {
  it('runs one load at a time and merges the calls made meanwhile into one more', async () => {
    let runs = 0
    let release!: () => void
    const load = singleFlight(() => {
      runs += 1
      return new Promise<void>((resolve) => (release = resolve))
    })
    void load()
    for (let i = 0; i < 20; i++) void load()
    // A caller that asked during a run hears back only after the run started for it.
    let answered = false
    void load().then(() => (answered = true))
    expect(runs).toBe(1)
    release()
    await vi.waitFor(() => expect(runs).toBe(2))
    expect(answered).toBe(false)
    release()
    await vi.waitFor(() => expect(answered).toBe(true))
    await new Promise((r) => setTimeout(r, 10))
    expect(runs).toBe(2)
  })

  it("an action's reload waits for the poll's load still unanswered, then shows the figures read after it", async () => {
    let failed = 2
    let htmlCount = 1
    let hold = false
    const held: Array<() => void> = []
    let walks = 0
    const { handlers } = settingsFileCore({}, {
      // Each walk reads the figures as they are when it starts; a held one answers only when released.
      local_logs_get_cache_stats: () => {
        walks += 1
        const figures = { eiJsonCount: 3, eiJsonBytes: 2048, htmlCount, htmlBytes: 1024, dbBytes: 1024 }
        return hold ? new Promise((resolve) => held.push(() => resolve(figures))) : figures
      },
      local_logs_get_stats: () => ({ failed }),
      local_logs_reset_failed: () => {
        const done = failed
        failed = 0
        htmlCount = 5
        return done
      },
    })
    const { fake } = await openSettings(handlers, 'Logs')
    await screen.findByText('2 failed logs currently in the database.')
    expect(screen.getByText('1 files · 1 kB')).toBeTruthy()
    // A busy engine starts the poll; its next load hangs like a long walk of the cache folder.
    hold = true
    const before = walks
    act(() => fake.emit('engine:status', { isRunning: true, isScanning: true }))
    await waitFor(() => expect(held).toHaveLength(1), { timeout: 2000 })
    expect(walks).toBe(before + 1)
    hold = false
    fireEvent.click(screen.getByRole('button', { name: 'Reset failed logs' }))
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Reset' }))
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === 'local_logs_reset_failed')).toBe(true))
    await new Promise((r) => setTimeout(r, 50))
    // The reset is done, but its reload waits for the poll's load.
    expect(walks).toBe(before + 1)
    expect(screen.queryByText('Reset 2 failed logs')).toBeNull()
    act(() => held[0]())
    expect(await screen.findByText('Reset 2 failed logs')).toBeTruthy()
    expect(walks).toBeGreaterThanOrEqual(before + 2)
    expect(screen.getByText('0 failed logs currently in the database.')).toBeTruthy()
    expect(screen.getByText('5 files · 1 kB')).toBeTruthy()
    expect(held).toHaveLength(1)
  })

  it.each([
    [1, 'Reset 1 failed log'],
    [2, 'Reset 2 failed logs'],
  ])('resetting %d failed logs toasts "%s"', async (n, text) => {
    let failed = n
    const { handlers } = settingsFileCore({}, {
      local_logs_get_cache_stats: () => ({ eiJsonCount: 3, eiJsonBytes: 2048, htmlCount: 1, htmlBytes: 1024, dbBytes: 1024 }),
      local_logs_get_stats: () => ({ failed }),
      local_logs_reset_failed: () => {
        const done = failed
        failed = 0
        return done
      },
    })
    await openSettings(handlers, 'Logs')
    expect(await screen.findByText('3 files · 2 kB')).toBeTruthy()
    expect(screen.getByText('4 kB')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Reset failed logs' }))
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Reset' }))
    expect(await screen.findByText(text)).toBeTruthy()
    await screen.findByText('0 failed logs currently in the database.')
  })
})

describe('API keys', () => {
  const key = 'ABCDEF01-2345-6789-ABCD-EF0123456789ABCDEF01-2345-6789-ABCD-EF0123456789'
  const row = (over: Record<string, unknown> = {}) => ({
    api_key_id: key,
    name: 'main',
    gw2_account: 'Someone.1234',
    is_default: true,
    permissions: ['account', 'builds'],
    last_refreshed_at: new Date(Date.now() - 4.5 * 60_000).toISOString(),
    created_at: '2026-05-01T10:00:00Z',
    ...over,
  })

  it('a key refreshed four and a half minutes ago cannot be refreshed for one more minute', async () => {
    const { handlers } = settingsFileCore({}, { local_api_keys_get_all: () => [row()] })
    await openSettings(handlers, 'API Keys')
    const button = await screen.findByRole('button', { name: 'Refresh available in 1m' })
    expect(button.hasAttribute('disabled')).toBe(true)
    expect(screen.getByText('account, builds')).toBeTruthy()
  })

  it('an added key stays masked, appears in no toast, and takes the default mark', async () => {
    const added = row({ api_key_id: 'NEWKEY-0000', name: null, is_default: true, last_refreshed_at: null })
    const { handlers } = settingsFileCore({}, {
      local_api_keys_get_all: () => [row({ is_default: true })],
      local_api_keys_add: ({ apiKey }) => (apiKey === 'NEWKEY-0000' ? added : null),
    })
    await openSettings(handlers, 'API Keys')
    const field = (await screen.findByPlaceholderText('Enter your Guild Wars 2 API key')) as HTMLInputElement
    expect(field.type).toBe('password')
    fireEvent.change(field, { target: { value: '  NEWKEY-0000  ' } })
    fireEvent.click(screen.getByRole('button', { name: 'Add API Key' }))
    expect(await screen.findByText('API key added successfully!')).toBeTruthy()
    expect(field.value).toBe('')
    expect(screen.getAllByText('Default')).toHaveLength(1)
    expect(screen.getByText('Unnamed API Key')).toBeTruthy()
    for (const input of screen.getAllByDisplayValue(/NEWKEY|ABCDEF/)) expect((input as HTMLInputElement).type).toBe('password')
    expect(document.body.textContent).not.toContain('NEWKEY')
  })

  it("keeps the core's error text out of the failure toast", async () => {
    const { handlers } = settingsFileCore({}, {
      local_api_keys_add: () => {
        throw 'API key already exists'
      },
    })
    await openSettings(handlers, 'API Keys')
    fireEvent.change(await screen.findByPlaceholderText('Enter your Guild Wars 2 API key'), { target: { value: 'X' } })
    fireEvent.click(screen.getByRole('button', { name: 'Add API Key' }))
    expect(await screen.findByText('Failed to add API key')).toBeTruthy()
    expect(screen.queryByText('API key already exists')).toBeNull()
  })
})
