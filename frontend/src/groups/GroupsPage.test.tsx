import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetStartupDuties } from '../shell/startup'
import { resetUpdateState } from '../shell/updates'
import { coreHandlers, renderApp } from '../test/renderApp'
import { resetGroupsStore, useGroupsStore } from './groupsStore'
import type { GroupDetail, GroupImportResult, GroupSummary } from './types'
import { layOutScrollAreas } from '../test/layout'

layOutScrollAreas((element) => element.dataset.virtualList !== undefined)

const summary: GroupSummary = {
  groupId: 4,
  name: 'Static',
  color: '#123456',
  minPlayers: 5,
  groupType: 'roster',
  guildName: null,
  memberCount: 2,
  exclusionCount: 2,
}
const detail: GroupDetail = {
  ...summary,
  description: null,
  guildId: null,
  members: ['Ann.1234', 'Bob.5678'],
  // Vale Guardian, and an id no allowed encounter has.
  exclusions: [131329, 999999],
}

function core(extra: Parameters<typeof coreHandlers>[0] = {}) {
  return coreHandlers({
    get_groups: () => [summary, { ...summary, groupId: 5, name: 'Knights', groupType: 'guild', guildName: 'Knights of Tyria', memberCount: 0 }],
    get_group_guilds: () => [{ guildId: 'g1', name: 'Knights of Tyria', tag: 'KoT', emblemJson: null }],
    get_group: () => detail,
    ...extra,
  })
}

// The machine may be loaded: wait on the page generously.
const slow = { timeout: 15_000 }

describe('groups page', () => {
  beforeEach(() => {
    resetStartupDuties()
    resetUpdateState()
    resetGroupsStore()
    localStorage.clear()
  })
  afterEach(() => {
    cleanup()
    delete window.__BRENK_IPC__
  })

  it('lists the cards and filters them by a trimmed, case-insensitive part of the name', async () => {
    await renderApp('#/groups', core())
    const cards = await screen.findAllByTestId('group-card', {}, slow)
    expect(cards.map((c) => c.textContent)).toEqual([
      'Static5 / 10Team2 excluded2 members',
      'Knights5 / 10Knights of Tyria2 excluded' + 'Guild match',
    ])
    fireEvent.change(screen.getByLabelText('Search groups'), { target: { value: '  KNI ' } })
    expect(screen.getAllByTestId('group-card')).toHaveLength(1)
    fireEvent.change(screen.getByLabelText('Search groups'), { target: { value: 'zzz' } })
    expect(screen.getByText('No groups found.')).toBeTruthy()
  })

  it('holds hundreds of groups with only a screenful of cards in the document, and searches all of them', async () => {
    const many = Array.from({ length: 500 }, (_, i) => ({ ...summary, groupId: i + 1, name: `Group ${String(i).padStart(3, '0')}` }))
    await renderApp('#/groups', core({ get_groups: () => many }))
    const cards = await screen.findAllByTestId('group-card', {}, slow)
    expect(cards.length).toBeLessThan(50)
    expect(cards.map((c) => c.closest('li')!.getAttribute('aria-setsize'))).toEqual(cards.map(() => '500'))
    expect(cards.map((c) => c.closest('li')!.getAttribute('aria-posinset'))).toEqual(cards.map((_, i) => String(i + 1)))
    fireEvent.change(screen.getByLabelText('Search groups'), { target: { value: 'group 499' } })
    const found = screen.getAllByTestId('group-card')
    expect(found.map((c) => c.querySelector('.truncate')!.textContent)).toEqual(['Group 499'])
    expect(found[0].closest('li')!.getAttribute('aria-setsize')).toBe('1')
  })

  it('choosing a card loads it; exclusions show by name, or as the bare id', async () => {
    await renderApp('#/groups', core())
    fireEvent.click((await screen.findAllByTestId('group-card', {}, slow))[0])
    await screen.findByRole('heading', { name: 'Static' }, slow)
    const chips = within(screen.getByTestId('exclusion-chips')).getAllByRole('listitem')
    expect(chips.map((c) => c.textContent)).toEqual(['Vale Guardian', '999999'])
    expect(screen.getByText('Ann.1234')).toBeTruthy()
    expect(screen.getAllByTestId('group-card')[0].getAttribute('aria-current')).toBe('true')
  })

  it('create=guild opens a new guild draft and leaves the address without create', async () => {
    const { router } = await renderApp('#/groups?create=guild', core())
    await screen.findByRole('heading', { name: 'New Group' }, slow)
    const type = screen.getByRole('group', { name: 'Type' })
    expect(within(type).getByRole('button', { name: 'Guild' }).getAttribute('aria-pressed')).toBe('true')
    expect(useGroupsStore.getState().draft.guildId).toBe('')
    await waitFor(() => expect(router.state.location.search).toEqual({}), slow)
  })

  it('import=1 opens the dialog; a conflict offers Import as New with the suggested name; closing drops import', async () => {
    const sent: unknown[] = []
    const conflict: GroupImportResult = {
      status: 'conflict',
      preview: { name: 'Static', description: null, color: null, minPlayers: 5, groupType: 'roster', guildName: null, resolvedGuildId: null, guildFound: false, members: ['A.1', 'B.2', 'C.3'], exclusions: [1] },
      group: null,
      conflictName: 'Static',
      suggestedName: 'Static 2',
      warning: null,
    }
    const { router } = await renderApp(
      '#/groups?import=1',
      core({
        preview_group_import: () => conflict.preview,
        import_group: ({ input }) => {
          sent.push(input)
          return sent.length === 1 ? conflict : { ...conflict, status: 'imported', group: { ...detail, groupId: 9, name: 'Static 2' } }
        },
      }),
    )
    const dialog = await screen.findByRole('dialog', { name: 'Import Group' }, slow)
    fireEvent.change(within(dialog).getByPlaceholderText('Paste exported group payload'), { target: { value: 'eyJuYW1lIjoiU3RhdGljIn0=' } })
    fireEvent.click(within(dialog).getByRole('button', { name: 'Preview' }))
    await within(dialog).findByText('3 members, 1 exclusions, min 5/10', {}, slow)
    expect(within(dialog).getByText('Team-backed')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import' }))
    await within(dialog).findByText('A group named Static already exists.', {}, slow)
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import as New' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull(), slow)
    expect(sent).toEqual([
      { convertMissingGuildToRoster: false, encoded: 'eyJuYW1lIjoiU3RhdGljIn0=', overrideExisting: false, renameTo: null },
      { convertMissingGuildToRoster: false, encoded: 'eyJuYW1lIjoiU3RhdGljIn0=', overrideExisting: false, renameTo: 'Static 2' },
    ])
    await waitFor(() => expect(router.state.location.search).toEqual({}), slow)
    expect(useGroupsStore.getState().selectedGroupId).toBe(9)
  })

  it('manage exclusions hands the draft to the boss dialog and applies into the draft only', async () => {
    const { fake } = await renderApp('#/groups', core())
    fireEvent.click(await screen.findByRole('button', { name: 'Manage Exclusions' }, slow))
    const dialog = await screen.findByRole('dialog', { name: 'Manage Exclusions' }, slow)
    fireEvent.click(within(dialog).getByRole('button', { name: /^Raids/ }))
    await act(async () => fireEvent.click(within(dialog).getByText('Heart of Thorns')))
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Vale Guardian' }))
    // The label counts the selection handed in, as the dialog opened.
    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply Exclusions (0)' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull(), slow)
    expect(useGroupsStore.getState().draft.exclusions).toEqual([131329])
    expect(fake.calls.some((c) => c.cmd === 'set_group_exclusions')).toBe(false)
  })
})
