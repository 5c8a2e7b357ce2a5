import { afterEach, describe, expect, it } from 'vitest'
import { act, cleanup, screen, waitFor } from '@testing-library/react'
import { coreHandlers, renderApp } from '../test/renderApp'
import { useFiltersStore } from '../filters'
import { log } from './testRows'
import { useLogsStore } from './logsStore'
import { withGuildTags } from './useLogsList'
import { listParams, listQueryOptions, prefetchLogList } from './listQuery'
import { installFakeIpc } from '../bridge/fakeIpc'
import { QueryClient } from '@tanstack/react-query'

const library = Array.from({ length: 250 }, (_, i) => log({ path: `/l/${i}.zevtc` }))
const queryCalls = (fake: { calls: Array<{ cmd: string; args: Record<string, unknown> }> }) =>
  fake.calls.filter((c) => c.cmd === 'local_logs_query').map((c) => c.args)

const handlers = (query: (args: Record<string, unknown>) => unknown) =>
  coreHandlers({
    local_logs_query: query,
    get_group_guilds: () => [],
    get_group_matches: () => [],
    get_groups: () => [],
    get_patches: () => [],
    get_patch_sync_status: () => ({}),
  })

afterEach(() => {
  cleanup()
  delete window.__BRENK_IPC__
})

describe('logs page', () => {
  it('asks for the first 100 rows, newest first, and shows the count; filters and sort change the parameters', async () => {
    useFiltersStore.getState().clearFilters()
    useLogsStore.setState({ sortingState: [{ id: 'startTimeUnix', desc: true }] })
    const { fake } = await renderApp(
      '#/logs/',
      handlers(({ params }) => {
        const { offset, limit } = params as { offset: number; limit: number }
        return { logs: library.slice(offset, offset + limit), total: library.length }
      }),
    )
    // Without layout the table asks for the next pages at once; the count may be past 100 when looked at.
    await screen.findByText(/^Showing (100|200|250) of 250 local logs$/, {}, { timeout: 15_000 })
    expect(queryCalls(fake)[0]).toEqual({ params: { sortBy: 'startTimeUnix', sortDesc: true, limit: 100, offset: 0 }, useSavedFilters: false })
    // The route asks for the first page ahead of the page; the page joins that answer instead of asking again.
    expect(queryCalls(fake).filter((c) => (c.params as { offset: number }).offset === 0)).toHaveLength(1)

    await act(async () => {
      useFiltersStore.getState().updateFilters({ bosses: ['131329', '131330'], modes: 'nm, cm' })
      useLogsStore.getState().setSortingState([])
    })
    await waitFor(() =>
      // jsdom has no layout, so the table goes on loading pages at once: look for the first.
      expect(JSON.parse(JSON.stringify(queryCalls(fake)))).toContainEqual({
        params: { bosses: [131329, 131330], modes: ['nm', 'cm'], sortBy: 'startTimeUnix', sortDesc: true, limit: 100, offset: 0 },
        useSavedFilters: false,
      }),
    )
    await act(async () => useLogsStore.getState().setSortingState([{ id: 'dps', desc: false }]))
    await waitFor(() => expect(queryCalls(fake).some((c) => (c.params as { sortBy: string; offset: number }).sortBy === 'dps' && (c.params as { offset: number }).offset === 0)).toBe(true))
    useFiltersStore.getState().clearFilters()
  })

  it('shows "No logs found" when the query fails, and does not ask again', async () => {
    const { fake } = await renderApp(
      '#/logs/',
      handlers(() => {
        throw 'database is locked'
      }),
    )
    await screen.findByText('No logs found')
    expect(queryCalls(fake)).toHaveLength(1)
  })
})

it('asks ahead, once, for the first page the logs page will show', async () => {
  useFiltersStore.getState().setFilters({ result: ['fail'] })
  useLogsStore.setState({ sortingState: [{ id: 'dps', desc: false }] })
  const fake = installFakeIpc(handlers(() => ({ logs: library.slice(0, 100), total: 250 })))
  const client = new QueryClient()
  const pageKey = listQueryOptions(JSON.stringify(listParams(useFiltersStore.getState().filters, useLogsStore.getState().sortingState))).queryKey
  prefetchLogList(client)
  await waitFor(() => expect(client.getQueryData(pageKey)).toBeDefined())
  prefetchLogList(client)
  expect(queryCalls(fake)).toEqual([{ params: { result: ['fail'], sortBy: 'dps', sortDesc: false, limit: 100, offset: 0 }, useSavedFilters: false }])
  useFiltersStore.getState().clearFilters()
})

it('fills a missing guild tag from the known guilds', () => {
  const player = { account: 'a.1', characterName: 'A', professionId: 1, subgroup: 1, hasCommanderTag: false, dps: 1, guildId: 'G-1', guildTag: null }
  const filled = withGuildTags(log({ players: [player, { ...player, guildTag: 'OWN' }] }), new Map([['G-1', 'TAG']]))
  expect(filled.players!.map((p) => p.guildTag)).toEqual(['TAG', 'OWN'])
})
