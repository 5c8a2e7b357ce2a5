import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeIpc } from '../bridge/fakeIpc'
import { resetStartupDuties } from '../shell/startup'
import { resetUpdateState } from '../shell/updates'
import { coreHandlers, renderApp } from '../test/renderApp'
import { arrivedPatchPage, loadPatchPage, prefetchPatchPage, type PatchPageAnswers } from './pageLoad'
import type { PatchRow } from './patches'
import { addPayload, dayToUnix, editPayload, EMPTY_FORM, holdText, syncTitle, type PatchSyncStatus } from './sync'

// jsdom lays nothing out: give the table's scroll area a view so rows render.
for (const [prop, size] of [['offsetHeight', 800], ['offsetWidth', 1000], ['clientHeight', 800]] as const) {
  const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop)!
  Object.defineProperty(HTMLElement.prototype, prop, {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === 'data-table-scroll' ? size : original.get!.call(this)
    },
  })
}

const NOW = 1_800_000_000
const status = (over: Partial<PatchSyncStatus> = {}): PatchSyncStatus => ({
  lastSyncedAt: null,
  cooldownEndsAt: null,
  lastError: null,
  inProgress: false,
  ...over,
})

describe('sync hold', () => {
  it.each([
    ['nothing held', status(), null],
    ['a cooldown ten seconds ahead', status({ cooldownEndsAt: NOW + 10 }), 'Available again at'],
    ['a cooldown already over', status({ cooldownEndsAt: NOW - 1 }), null],
    ['a cooldown ending right now', status({ cooldownEndsAt: NOW }), null],
    ['a sync running, whatever the cooldown', status({ inProgress: true, cooldownEndsAt: NOW + 600 }), 'Sync in progress'],
  ])('%s', (_, s, start) => {
    const text = holdText(s, NOW, 'en-US')
    if (start === null) expect(text).toBeNull()
    else expect(text?.startsWith(start)).toBe(true)
  })

  it('titles the panel with the last sync and the hold', () => {
    expect(syncTitle(status(), NOW, 'en-US')).toBe('Last synced: Never')
    expect(syncTitle(status({ lastSyncedAt: NOW, inProgress: true }), NOW, 'en-US')).toMatch(/^Last synced: \w{3} \d{1,2}, \d{4}.* - Sync in progress$/)
  })
})

describe('patch form', () => {
  const form = { ...EMPTY_FORM, name: ' Era ', fromDate: '2024-08-20', untilDate: '2024-11-19' }
  it.each([
    [{ name: '   ' }, 'Name is required'],
    [{ fromDate: '' }, 'From and until dates are required'],
    [{ untilDate: '2024-02-30' }, 'From and until dates are required'],
    [{ untilDate: '2024-08-20' }, 'From date must be before until date'],
    [{ fromDate: '2025-01-01' }, 'From date must be before until date'],
  ])('adding with %j says "%s"', (change, error) => {
    expect(addPayload({ ...form, ...change })).toEqual({ error })
  })

  it('adds with UTC midnights, trimmed texts and nulls for blank ones', () => {
    expect(addPayload({ ...form, notesUrl: '  ', description: ' d ' })).toEqual({
      payload: { name: 'Era', fromDate: Date.UTC(2024, 7, 20) / 1000, untilDate: Date.UTC(2024, 10, 19) / 1000, notesUrl: null, description: 'd' },
    })
    expect(dayToUnix('2024-13-01')).toBeNull()
  })

  it('edits with a blank description sent as null', () => {
    expect(editPayload({ ...form, notesUrl: ' https://x ', description: '   ' })).toEqual({
      payload: { name: 'Era', notesUrl: 'https://x', description: null },
    })
  })
})

describe('page load', () => {
  afterEach(() => {
    delete window.__BRENK_IPC__
  })

  it("a read of the page's own drops the answer asked on entering: a later mount of the visit reads anew", async () => {
    vi.spyOn(performance, 'now').mockReturnValue(0)
    let reads = 0
    installFakeIpc({ get_patches: () => [{ name: `read ${++reads}` }], get_patch_sync_status: () => status() })
    const listName = (answers: PatchPageAnswers) => (answers[0] as PromiseFulfilledResult<PatchRow[]>).value[0].name
    prefetchPatchPage(0)
    expect(listName(await loadPatchPage(false, true))).toBe('read 1')
    expect(listName(await loadPatchPage(false, false))).toBe('read 2')
    expect(arrivedPatchPage()).toBeUndefined()
    expect(listName(await loadPatchPage(false, true))).toBe('read 3')
  })
})

describe('patches page', () => {
  beforeEach(() => {
    resetStartupDuties()
    resetUpdateState()
    localStorage.clear()
  })
  afterEach(() => {
    cleanup()
    delete window.__BRENK_IPC__
  })

  const era = (id: number, over: Partial<PatchRow> = {}): PatchRow => ({
    patchId: id,
    wingmanId: `w${id}`,
    name: `Era ${id}`,
    fromDate: Date.UTC(2024, 0, id) / 1000,
    untilDate: Date.UTC(2024, 0, id + 1) / 1000,
    minGameBuild: 0,
    notesUrl: null,
    description: 'old',
    disabled: false,
    ...over,
  })

  function core(rows: PatchRow[], sync: PatchSyncStatus, extra: Parameters<typeof coreHandlers>[0] = {}) {
    const sent: Array<Record<string, unknown>> = []
    const handlers = coreHandlers({
      get_patches: ({ includeDisabled }) => {
        sent.push({ includeDisabled })
        return includeDisabled ? rows : rows.filter((r) => !r.disabled)
      },
      get_patch_sync_status: () => sync,
      ...extra,
    })
    return { handlers, sent }
  }

  it('edits an era: a blank description goes as null, and the build 0 shows a dash', async () => {
    const updates: unknown[] = []
    const { handlers } = core([era(1, { minGameBuild: 0 }), era(2, { minGameBuild: 170000 })], status(), {
      update_patch: (args) => {
        updates.push(args)
        return null
      },
    })
    await renderApp('#/patches', handlers)
    const rows = await screen.findAllByRole('button', { name: 'Edit patch' })
    expect(screen.getByText('170000')).toBeTruthy()
    fireEvent.click(rows[0])
    const dialog = await screen.findByRole('dialog')
    expect(within(dialog).getByText('—')).toBeTruthy()
    expect((within(dialog).getByLabelText('From') as HTMLInputElement).disabled).toBe(true)
    fireEvent.change(within(dialog).getByLabelText('Description'), { target: { value: '  ' } })
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save Changes' }))
    await screen.findByText('Patch updated')
    expect(updates).toEqual([{ id: 1, payload: { name: 'Era 1', notesUrl: null, description: null } }])
  })

  it.each([
    ['the list arrives', (answer: { resolve: (rows: PatchRow[]) => void }) => answer.resolve([era(1)]), 'Era 1'],
    ['the read fails', (answer: { reject: (error: string) => void }) => answer.reject('database is locked'), 'No rows found'],
  ])('draws no table while the list is asked, then the table once %s', async (_, settle, shown) => {
    let answer!: { resolve: (rows: PatchRow[]) => void; reject: (error: string) => void }
    const listed = new Promise<PatchRow[]>((resolve, reject) => (answer = { resolve, reject }))
    const { handlers } = core([], status(), { get_patches: () => listed })
    await renderApp('#/patches', handlers)
    expect(await screen.findByText('Loading patches...')).toBeTruthy()
    expect(screen.queryByTestId('data-table')).toBeNull()
    settle(answer)
    expect(within(await screen.findByTestId('data-table')).getAllByText(shown).length).toBeGreaterThan(0)
    expect(screen.queryByText('Loading patches...')).toBeNull()
  })

  it('a failed save stays in the editor as the form error', async () => {
    const { handlers } = core([era(1)], status(), {
      update_patch: () => {
        throw 'Patch name already used'
      },
    })
    await renderApp('#/patches', handlers)
    fireEvent.click((await screen.findAllByRole('button', { name: 'Edit patch' }))[0])
    const dialog = await screen.findByRole('dialog')
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save Changes' }))
    expect(await within(dialog).findByText('Patch name already used')).toBeTruthy()
  })

  it('holds the sync button during a cooldown and titles it with the time', async () => {
    const { handlers } = core([era(1)], status({ cooldownEndsAt: Math.floor(Date.now() / 1000) + 10 }))
    await renderApp('#/patches', handlers)
    const button = await screen.findByRole('button', { name: 'Sync from GW2 Wingman' })
    await waitFor(() => expect(button.hasAttribute('disabled')).toBe(true))
    expect(button.getAttribute('title')).toMatch(/^Available again at /)
  })

  it('a sync adding 0 and skipping 66 shows one success toast only', async () => {
    const { handlers } = core([era(1)], status(), { sync_from_wingman: () => ({ added: 0, skipped: 66, errors: [] }) })
    await renderApp('#/patches', handlers)
    const button = await screen.findByRole('button', { name: 'Sync from GW2 Wingman' })
    await waitFor(() => expect(button.hasAttribute('disabled')).toBe(false))
    fireEvent.click(button)
    expect(await screen.findByText('Patch sync finished: 0 added, 66 skipped')).toBeTruthy()
    expect(screen.queryByText(/import errors/)).toBeNull()
  })

  it('"Show disabled patches" reloads with disabled eras', async () => {
    const { handlers, sent } = core([era(1), era(2, { disabled: true, name: 'Old era' })], status())
    await renderApp('#/patches', handlers)
    await screen.findByText('Era 1')
    expect(screen.queryByText('Old era')).toBeNull()
    fireEvent.click(screen.getByRole('switch', { name: 'Show disabled patches' }))
    expect(await screen.findByText('Old era')).toBeTruthy()
    expect(sent.at(-1)).toEqual({ includeDisabled: true })
  })
})
