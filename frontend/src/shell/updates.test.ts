import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeIpc } from '../bridge/fakeIpc'
import { toast } from '../ui/toast'
import { applyUpdateProgress, applyUpdateStatus, checkForUpdates, getUpdateState, noticeKey, resetUpdateState } from './updates'
import { updateStatusText } from './UpdatesSection'

describe('update state', () => {
  beforeEach(() => resetUpdateState())
  afterEach(() => {
    delete window.__BRENK_IPC__
  })

  it('follows the status events and tells what the notice and section show', () => {
    const steps: Array<[unknown, string, string | null, string]> = [
      [{ status: 'checking' }, 'checking', null, 'Checking for updates…'],
      [{ status: 'available', info: { version: '0.5.0' } }, 'available', 'available:0.5.0', 'Version 0.5.0 is ready to download'],
      [{ status: 'downloading' }, 'downloading', 'downloading:0.5.0', 'Downloading version 0.5.0... 0%'],
      [{ kind: 'progress', downloadedBytes: 1048576, totalBytes: 4194304, percent: 25.4 }, 'downloading', 'downloading:0.5.0', 'Downloading version 0.5.0... 25%'],
      [{ status: 'downloaded' }, 'downloaded', 'downloaded:0.5.0', 'Version 0.5.0 is ready to install'],
      [{ status: 'installing' }, 'installing', null, 'Installing update...'],
      [{ status: 'error' }, 'error', 'error:Failed to update the application.', 'Failed to update the application.'],
      [{ status: 'not-available' }, 'up-to-date', null, 'Startup and manual checks are enabled. No update is currently available.'],
      [{ status: 'aur-available', info: { version: '0.6.0' }, message: 'managed' }, 'aur-available', null, 'Version 0.6.0 is available via AUR'],
      [{ status: 'bogus' }, 'aur-available', null, 'Version 0.6.0 is available via AUR'],
    ]
    for (const [payload, phase, key, text] of steps) {
      if ((payload as { kind?: string }).kind === 'progress') applyUpdateProgress(payload)
      else applyUpdateStatus(payload)
      const state = getUpdateState()
      expect([state.phase, noticeKey(state), updateStatusText(state)]).toEqual([phase, key, text])
    }
  })

  it.each([
    ['manual', null, ['info', 'Brenk is already up to date.']],
    ['startup', null, null],
  ] as const)('a %s check answered %s', async (source, answer, shown) => {
    installFakeIpc({ updates_check: () => answer })
    const info = vi.spyOn(toast, 'info')
    await checkForUpdates(source)
    expect(info.mock.calls.map((c) => ['info', c[0]])).toEqual(shown ? [shown] : [])
  })

  it('a failed check becomes the error phase, a toast, and the caller’s failure', async () => {
    installFakeIpc({
      updates_check: () => {
        throw 'GitHub API request failed: timeout'
      },
    })
    const error = vi.spyOn(toast, 'error')
    await expect(checkForUpdates('startup')).rejects.toBe('GitHub API request failed: timeout')
    expect(getUpdateState()).toMatchObject({ phase: 'error', error: 'GitHub API request failed: timeout', lastCheckSource: 'startup' })
    expect(error).toHaveBeenCalledWith('GitHub API request failed: timeout')
  })
})
