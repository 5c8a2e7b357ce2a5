import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { coreHandlers, renderApp } from '../test/renderApp'
import { useFiltersStore } from '../filters'
import { useGroupsStore } from '../groups'
import { GuildEmblem } from './GuildEmblem'
import { useSummaryPageStore } from './summaryPageStore'
import type { BossSummary, GuildSummary, PlayerSummary } from './types'

type Fake = Awaited<ReturnType<typeof renderApp>>['fake']
type Args = Record<string, unknown>

const player = (i: number): PlayerSummary => ({
  account: `Player.${String(i).padStart(4, '0')}`,
  evtcCount: 100 - (i % 100),
  appearancePct: 12.345,
  dpsCount: 1,
  supportCount: 2,
  quicknessCount: 3,
  alacrityCount: 4,
  professionCounts: [{ professionId: 1, count: 2 }],
})

const boss = (logId: number, successCount: number, failCount: number): BossSummary => ({
  logId,
  evtcCount: successCount + failCount,
  uniquePlayers: 10,
  successCount,
  failCount,
  fastestSuccessMs: 60000,
  slowestSuccessMs: null,
  avgSuccessDurationMs: 61234.4,
  avgFailDurationMs: null,
  timeSpentMs: 120000,
})

function handlers(overrides: Record<string, (args: Args) => unknown> = {}) {
  return coreHandlers({
    get_patches: () => [],
    get_patch_sync_status: () => ({}),
    get_groups: () => [],
    get_group_guilds: () => [],
    local_logs_summary_counts: () => ({ players: 99, guilds: 1, bosses: 3 }),
    ...overrides,
  })
}

// The machine may be loaded: the first rows can take a while.
const shown = (text: string) => screen.findByText(text, {}, { timeout: 15_000 })
const calls = (fake: Fake, cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args as { params: Record<string, unknown> })

// jsdom lays nothing out: give the table's scroll area a view of 800 px so
// the virtualiser renders rows.
for (const [prop, size] of [['offsetHeight', 800], ['offsetWidth', 1000], ['clientHeight', 800]] as const) {
  const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop) ?? Object.getOwnPropertyDescriptor(Element.prototype, prop)
  Object.defineProperty(HTMLElement.prototype, prop, {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === 'data-table-scroll' ? size : (original?.get?.call(this) ?? 0)
    },
  })
}

beforeEach(() => {
  useFiltersStore.getState().clearFilters()
  useSummaryPageStore.getState().resetPageState()
})
afterEach(() => {
  cleanup()
  delete window.__BRENK_IPC__
})

// 99 players: a full first page and a second one of 49.
const library = Array.from({ length: 99 }, (_, i) => player(i))
const playersHandler = ({ params }: Args) => {
  const { offset, limit } = params as { offset: number; limit: number }
  return library.slice(offset, offset + limit)
}

describe('players page', () => {
  it('reads pages of 50 while the last one was full and shows the count of the core', async () => {
    const { fake } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler }))
    // Without layout the table asks for the next page at once.
    await shown('Showing 99 of 99 players')
    const pages = calls(fake, 'local_logs_summary_players').map((c) => c.params)
    expect(pages.map((p) => p.offset)).toEqual([0, 50])
    expect(pages[0]).toMatchObject({ sortBy: null, sortDesc: null, limit: 50, query: null, bosses: null })
    expect(screen.getByText('Player.0000').closest<HTMLElement>('[role=row]')!.textContent).toContain('100 (12.35%)')
  })

  it('asks the core again with the sort list and sends its first entry', async () => {
    const { fake } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler }))
    await shown('Showing 99 of 99 players')
    fireEvent.click(within(screen.getByRole('columnheader', { name: /Account/ })).getByRole('button'))
    await waitFor(() => expect(calls(fake, 'local_logs_summary_players').some((c) => c.params.sortBy === 'account')).toBe(true))
    expect(useSummaryPageStore.getState().playersSorting[0].id).toBe('account')
  })

  it('refreshes once at the tenth row update, at once', async () => {
    const { fake } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler }))
    await shown('Showing 99 of 99 players')
    await waitFor(() => expect(fake.listenerCount()).toBeGreaterThanOrEqual(3))
    const before = calls(fake, 'local_logs_summary_counts').length
    await act(async () => {
      for (let i = 0; i < 9; i++) fake.emit('local_logs:row_updated', {})
    })
    expect(calls(fake, 'local_logs_summary_counts')).toHaveLength(before)
    await act(async () => fake.emit('local_logs:row_updated', {}))
    await waitFor(() => expect(calls(fake, 'local_logs_summary_counts')).toHaveLength(before + 1))
  })

  it('"Open player in logs page" puts the account in the search and shows the logs page', async () => {
    const { router } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler, local_logs_query: () => ({ logs: [], total: 0 }), get_group_matches: () => [] }))
    await shown('Showing 99 of 99 players')
    fireEvent.click(within(screen.getByText('Player.0003').closest<HTMLElement>('[role=row]')!).getByTitle('Open player in logs page'))
    await waitFor(() => expect(router.state.location.pathname).toMatch(/^\/logs\/?$/))
    expect(useFiltersStore.getState().filters.query).toBe('Player.0003')
  })

  it('"Create group" of three selected players drafts "Roster (3)" with them and opens the groups page', async () => {
    const { router } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler }))
    await shown('Showing 99 of 99 players')
    for (const account of ['Player.0001', 'Player.0002', 'Player.0004']) {
      fireEvent.click(within(screen.getByText(account).closest<HTMLElement>('[role=row]')!).getByLabelText('Select row'))
    }
    fireEvent.click(await screen.findByRole('button', { name: /Create group/ }))
    await waitFor(() => expect(router.state.location.pathname).toBe('/groups'))
    expect(useGroupsStore.getState().draft).toMatchObject({ name: 'Roster (3)', members: ['Player.0001', 'Player.0002', 'Player.0004'], color: '#c5a369', minPlayers: 1, guildId: null, exclusions: [] })
    expect(useGroupsStore.getState().selectedGroupId).toBeNull()
  })

  it('shows the error box with the message when the list fails', async () => {
    await renderApp('#/players', handlers({ local_logs_summary_players: () => { throw 'database is locked' } }))
    expect((await screen.findByRole('alert')).textContent).toBe('database is locked')
  })

  it('opens the detail with its cards, and a change of the filter closes it', async () => {
    const detail = { ...player(1), characterCount: 3, bossCounts: [{ logId: 131329, successCount: 2, failCount: 1 }], powerDamage: 1234567, condiDamage: 0, breakbarDamage: 0, damageTaken: 0, barrierDamageTaken: 0, evadedCount: 0, dodgeCount: 0, blockedCount: 0, downCount: 0, deadCount: 0, conditionCleansesCount: 0, resurrectCount: 7 }
    const { fake } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler, local_logs_summary_player_detail: () => detail }))
    await shown('Showing 99 of 99 players')
    fireEvent.click(screen.getByText('Player.0001'))
    const dialog = await screen.findByRole('dialog', { name: 'Player — Player.0001' })
    await within(dialog).findByText('1,234,567')
    expect(within(dialog).getByText('Resurrects').nextSibling!.textContent).toBe('7')
    expect(within(dialog).getByText('Appearance').nextSibling!.textContent).toBe('12.35%')
    expect(calls(fake, 'local_logs_summary_player_detail')[0]).toMatchObject({ account: 'Player.0001' })
    await act(async () => useFiltersStore.getState().updateFilters({ result: ['success'] }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(useSummaryPageStore.getState().selectedPlayer).toBeNull()
  })
  it('asks the detail of a name the pointer or focus rests on, so a press shows its cards at once', async () => {
    const detail = (account: string) => ({ ...player(0), account, characterCount: 3, bossCounts: [], powerDamage: 0, condiDamage: 0, breakbarDamage: 0, damageTaken: 0, barrierDamageTaken: 0, evadedCount: 0, dodgeCount: 0, blockedCount: 0, downCount: 0, deadCount: 0, conditionCleansesCount: 0, resurrectCount: account.length })
    const { fake, queryClient } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler, local_logs_summary_player_detail: ({ account }) => detail(String(account)) }))
    const cached = (account: string) => queryClient.getQueriesData({ queryKey: ['localSummary', 'playerDetail', account] }).some(([, data]) => data != null)
    await shown('Showing 99 of 99 players')
    const asked = () => calls(fake, 'local_logs_summary_player_detail').map((c) => (c as unknown as { account: string }).account)
    // A pointer passing over a name asks nothing; one resting on the next name asks its detail.
    fireEvent.pointerEnter(screen.getByText('Player.0001'))
    fireEvent.pointerLeave(screen.getByText('Player.0001'))
    fireEvent.pointerEnter(screen.getByText('Player.0002'))
    await waitFor(() => expect(asked()).toEqual(['Player.0002']))
    // The focus resting on a name does the same.
    fireEvent.focus(screen.getByText('Player.0005'))
    await waitFor(() => expect(asked()).toEqual(['Player.0002', 'Player.0005']))
    await waitFor(() => expect(cached('Player.0002')).toBe(true))

    fireEvent.click(screen.getByText('Player.0002'))
    // The first drawing of the dialog has the cards: no loader, nothing asked again.
    const dialog = screen.getByRole('dialog', { name: 'Player — Player.0002' })
    expect(within(dialog).getByText('Resurrects').nextSibling!.textContent).toBe('11')
    expect(within(dialog).queryByLabelText('Loading')).toBeNull()
    expect(asked()).toEqual(['Player.0002', 'Player.0005'])
  })
  it.each([
    { name: 'once its answer is there, with its cards in the first drawing', slow: false },
    { name: 'with the loader when the answer is slow', slow: true },
  ])('a press opens the detail $name', async ({ slow }) => {
    const detail = { ...player(1), characterCount: 3, bossCounts: [], powerDamage: 0, condiDamage: 0, breakbarDamage: 0, damageTaken: 0, barrierDamageTaken: 0, evadedCount: 0, dodgeCount: 0, blockedCount: 0, downCount: 0, deadCount: 0, conditionCleansesCount: 0, resurrectCount: 7 }
    const { fake } = await renderApp('#/players', handlers({ local_logs_summary_players: playersHandler, local_logs_summary_player_detail: () => (slow ? new Promise(() => {}) : detail) }))
    await shown('Showing 99 of 99 players')
    fireEvent.click(screen.getByText('Player.0001'))
    const dialog = await screen.findByRole('dialog', { name: 'Player — Player.0001' })
    if (slow) expect(within(dialog).getByLabelText('Loading')).toBeTruthy()
    else expect(within(dialog).getByText('Resurrects').nextSibling!.textContent).toBe('7')
    expect(calls(fake, 'local_logs_summary_player_detail')).toHaveLength(1)
  })
})

describe('encounters page', () => {
  const bosses = [boss(131329, 4, 6), boss(131330, 9, 1), boss(131331, 5, 3)]

  it('shows counts with their share, sorts in the table and links the boss to the logs page', async () => {
    const { fake, router } = await renderApp('#/encounters', handlers({ local_logs_summary_bosses: () => bosses, local_logs_query: () => ({ logs: [], total: 0 }), get_group_matches: () => [] }))
    await shown('Showing 3 of 3 encounters')
    const row = screen.getByText('Vale Guardian').closest<HTMLElement>('[role=row]')!
    expect(row.textContent).toContain('4 (40.00%)')
    expect(row.textContent).toContain('6 (60.00%)')
    expect(row.textContent).toContain('1:01.234')

    const names = () => [...document.querySelectorAll('[role=row][data-index]')].map((r) => r.querySelector('button[title="Open boss summary"]')?.textContent)
    fireEvent.click(within(screen.getByRole('columnheader', { name: /Fails/ })).getByRole('button'))
    const ascending = names()
    fireEvent.click(within(screen.getByRole('columnheader', { name: /Fails/ })).getByRole('button'))
    expect([ascending, names()]).toContainEqual(['Gorseval', 'Sabetha', 'Vale Guardian'])
    expect(new Set([ascending.join(), names().join()]).size).toBe(2)
    expect(calls(fake, 'local_logs_summary_bosses')).toHaveLength(1)

    fireEvent.click(within(row).getByTitle('Open encounter in logs page'))
    await waitFor(() => expect(router.state.location.pathname).toMatch(/^\/logs\/?$/))
    expect(useFiltersStore.getState().filters.bosses).toEqual(['131329'])
  })
})

describe('guilds page', () => {
  const guild: GuildSummary = {
    guildId: 'G-1',
    guildTag: 'AB',
    guildName: 'Alpha Beta',
    emblemJson: JSON.stringify({ background: { id: 4, colors: [17] }, foreground: { id: 9, colors: [18, 19] } }),
    evtcCount: 1234,
    playerCount: 5,
    characterCount: 8,
  }

  it('lists guilds with emblems and starts a guild group coloured after the emblem', async () => {
    const art = document.createElement('style')
    art.textContent = '.emblem-art { --color-17: #123456; }'
    document.head.append(art)
    const { router } = await renderApp('#/guilds', handlers({ local_logs_summary_guilds: () => [guild] }))
    await shown('Showing 1 of 1 guilds')
    const row = screen.getByText('Alpha Beta').closest<HTMLElement>('[role=row]')!
    expect(row.textContent).toContain('[AB]')
    expect(row.textContent).toContain('1,234')
    expect(row.querySelectorAll('[data-layer]')).toHaveLength(3)
    fireEvent.click(within(row).getByTitle('Create group'))
    await waitFor(() => expect(router.state.location.pathname).toBe('/groups'))
    expect(useGroupsStore.getState().draft).toMatchObject({ name: 'Alpha Beta', guildId: 'G-1', color: '#123456' })
    art.remove()
  })
})

describe('GuildEmblem', () => {
  it.each([
    {
      name: 'flipped background and two foreground layers',
      props: { emblemJson: JSON.stringify({ background: { id: 2, colors: [3] }, foreground: { id: 4, colors: [5, 6] }, flags: ['FlipBackgroundHorizontal', 'FlipBackgroundVertical'] }) },
      layers: [
        ['background', 'var(--emblem-background-2, linear-gradient(transparent, transparent))', 'var(--color-3, transparent)', 'scale(-1, -1)'],
        ['foreground-0', 'var(--emblem-foreground-4-layer-0, linear-gradient(transparent, transparent))', 'var(--color-5, transparent)', ''],
        ['foreground-1', 'var(--emblem-foreground-4-layer-1, linear-gradient(transparent, transparent))', 'var(--color-6, transparent)', ''],
      ],
      text: '',
    },
    { name: 'no emblem, a tag', props: { emblemJson: null, tag: 'XY', name: 'Xylo' }, layers: [], text: '[XY]' },
    { name: 'unreadable emblem, a name', props: { emblemJson: '{"background":', name: 'quiet' }, layers: [], text: 'QU' },
  ])('$name', ({ props, layers, text }) => {
    render(<GuildEmblem {...props} />)
    const box = screen.getByTestId('guild-emblem')
    const drawn = [...box.querySelectorAll<HTMLElement>('[data-layer]')].map((el) => [el.dataset.layer, el.style.maskImage || el.style.getPropertyValue('-webkit-mask-image'), el.style.backgroundColor, el.style.transform])
    expect(drawn).toEqual(layers)
    expect(box.textContent).toBe(text)
  })
})
