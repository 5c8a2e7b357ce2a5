import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke, listen, openUrl } from '.'
import { installFakeIpc } from './fakeIpc'

describe('invoke', () => {
  afterEach(() => {
    delete window.__BRENK_IPC__
  })

  it('resolves with the JSON value and sends an empty object when no arguments are given', async () => {
    const fake = installFakeIpc({ get_all_settings: () => ({ threads: 2 }) })
    await expect(invoke('get_all_settings')).resolves.toEqual({ threads: 2 })
    expect(fake.calls).toEqual([{ cmd: 'get_all_settings', args: {} }])
  })

  it('rejects with the error text itself, not an Error object', async () => {
    installFakeIpc({})
    const rejection = await invoke('no_such_command').catch((e: unknown) => e)
    expect(rejection).toBe('Command no_such_command not found')
  })

  it('rejects when the page runs outside the application', async () => {
    await expect(invoke('get_all_settings')).rejects.toThrow('not available')
  })

  it('sends opener calls as plugin commands', async () => {
    const fake = installFakeIpc({ 'plugin:opener|open_url': () => null })
    await openUrl('https://example.org/')
    expect(fake.calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/' } }])
  })
})

describe('listen', () => {
  afterEach(() => {
    delete window.__BRENK_IPC__
  })

  it('delivers events of its name until unlisten is called', async () => {
    const fake = installFakeIpc({})
    const seen = vi.fn()
    const unlisten = await listen<number>('engine:status', (event) => seen(event.event, event.payload))

    fake.emit('engine:status', 1)
    fake.emit('patches:changed', null)
    expect(seen.mock.calls).toEqual([['engine:status', 1]])

    unlisten()
    await Promise.resolve()
    await Promise.resolve()
    fake.emit('engine:status', 2)
    expect(seen).toHaveBeenCalledTimes(1)
    expect(fake.listenerCount()).toBe(0)
    expect(fake.callbackCount()).toBe(0)
    unlisten()
    expect(fake.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(1)
  })

  it('gives every listener of the same event its own delivery', async () => {
    const fake = installFakeIpc({})
    const first = vi.fn()
    const second = vi.fn()
    await listen('groups:changed', first)
    await listen('groups:changed', second)
    fake.emit('groups:changed', null)
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).toHaveBeenCalledTimes(1)
  })

  it('forgets its callback when the core refuses the subscription', async () => {
    const fake = installFakeIpc({})
    window.__BRENK_IPC__!.invoke = () => Promise.reject('Command plugin:event|listen not allowed by ACL')
    await expect(listen('x:y', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL')
    expect(fake.callbackCount()).toBe(0)
  })
})
