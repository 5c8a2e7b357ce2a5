import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react'
import { coreHandlers, renderApp } from '../test/renderApp'
import { useFiltersStore } from '../filters'
import { log } from './testRows'
import { useLogsStore } from './logsStore'
import { useLogsList, withGuildTags } from './useLogsList'
import { askAhead, dropAhead, listParams, listQueryOptions, prefetchLogList } from './listQuery'
import { installFakeIpc } from '../bridge/fakeIpc'
import { InfiniteQueryObserver, QueryClient, QueryClientProvider, type InfiniteData } from '@tanstack/react-query'
import { createElement, useState, type ReactNode } from 'react'
import type { LocalLogsPage } from './types'
import { LoadedSuggestions, searchSuggestions } from './format'
import { SearchBox } from '../filters/controls'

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

describe('the next page asked ahead', () => {
  const params = { sortBy: 'startTimeUnix', sortDesc: true, limit: 100 }
  const text = JSON.stringify(params)
  // The core's list of 400 logs: `first` is the path of its newest, so an answer tells when it was read.
  const rows400 = Array.from({ length: 400 }, (_, i) => log({ path: `/m/${i}.zevtc` }))
  let first = 'v1'
  let failNext = false
  const core = () =>
    installFakeIpc(
      handlers(({ params: p }) => {
        if (failNext) {
          failNext = false
          throw 'database is locked'
        }
        const { offset, limit, sortDesc } = p as { offset: number; limit: number; sortDesc: boolean }
        const rows = [log({ path: first }), ...rows400.slice(1)]
        if (!sortDesc) rows.reverse()
        return { logs: rows.slice(offset, offset + limit), total: rows.length }
      }),
    )
  const offsets = (fake: ReturnType<typeof core>) => queryCalls(fake).map((c) => (c.params as { offset: number }).offset)
  const firstPaths = (data: InfiniteData<LocalLogsPage, unknown> | undefined) => data!.pages.map((p) => p.logs[0]?.path)

  it('is the answer the scroll takes, with the offset and limit it would send; a reload or failure makes the scroll ask', async () => {
    first = 'v1'
    const fake = core()
    const client = new QueryClient()
    const observer = new InfiniteQueryObserver(client, listQueryOptions(text))
    const stop = observer.subscribe(() => {})
    await waitFor(() => expect(observer.getCurrentResult().data?.pages).toHaveLength(1))

    askAhead(client, text, 100)
    askAhead(client, text, 100)
    // Another list's page, asked ahead and replaced: never taken by this one.
    askAhead(client, JSON.stringify({ ...params, sortDesc: false }), 200)
    askAhead(client, text, 100)
    await Promise.resolve()
    first = 'v2'
    await observer.fetchNextPage()
    // Asked once, at the next offset, before the scroll; the scroll took that answer.
    expect(queryCalls(fake)[1]).toEqual({ params: { ...params, offset: 100 }, useSavedFilters: false })
    expect(offsets(fake)).toEqual([0, 100, 200, 100])

    // Dropped (a reload) or failed: the scroll reads the page anew.
    askAhead(client, text, 200)
    dropAhead(client)
    await observer.fetchNextPage()
    failNext = true
    askAhead(client, text, 300)
    await Promise.resolve()
    await observer.fetchNextPage()
    expect(offsets(fake)).toEqual([0, 100, 200, 100, 200, 200, 300, 300])
    expect(firstPaths(observer.getCurrentResult().data)).toEqual(['v1', '/m/100.zevtc', '/m/200.zevtc', '/m/300.zevtc'])
    stop()
  })

  it('is dropped when the first page is read anew from outside the list, so no row from before that read is shown', async () => {
    // Every row's path names the read it came from.
    let read = 'before'
    const fake = installFakeIpc(
      handlers(({ params: p }) => {
        const { offset, limit } = p as { offset: number; limit: number }
        return { logs: rows400.slice(offset, offset + limit).map((_, i) => log({ path: `${read}/${offset + i}` })), total: 400 }
      }),
    )
    const client = new QueryClient()
    const options = listQueryOptions(text)
    const observer = new InfiniteQueryObserver(client, options)
    const stop = observer.subscribe(() => {})
    await waitFor(() => expect(observer.getCurrentResult().data?.pages).toHaveLength(1))
    askAhead(client, text, 100)
    await Promise.resolve()
    read = 'after'
    await client.invalidateQueries({ queryKey: options.queryKey })
    await observer.fetchNextPage()
    expect(firstPaths(observer.getCurrentResult().data)).toEqual(['after/0', 'after/100'])
    expect(offsets(fake)).toEqual([0, 100, 0, 100])
    stop()
  })

  // The list's hook over the core, its first page shown and the next asked ahead.
  const listShown = async () => {
    first = 'v1'
    const fake = core()
    const client = new QueryClient()
    const wrapper = ({ children }: { children: ReactNode }) => createElement(QueryClientProvider, { client }, children)
    const { result } = renderHook(() => useLogsList(params), { wrapper })
    await waitFor(() => expect(result.current.rows).toHaveLength(100))
    await waitFor(() => expect(offsets(fake)).toEqual([0, 100]))
    return { fake, result }
  }

  it('joins the list within the scroll that reaches the bottom once its answer is here, asking nothing more', async () => {
    const { fake, result } = await listShown()
    await new Promise((resolve) => setTimeout(resolve, 20))
    // No timer runs inside this act: the rows are there when the call returns.
    act(() => result.current.loadMore())
    expect(result.current.rows.map((r) => r.path).slice(99, 101)).toEqual(['/m/99.zevtc', '/m/100.zevtc'])
    expect(result.current.loadingMore).toBe(false)
    expect(offsets(fake)).toEqual([0, 100])
  })

  it('is asked by the list once its rows are shown, and a reload that keeps the offset asks nothing more', async () => {
    const { fake, result } = await listShown()
    first = 'v2'
    await act(async () => result.current.loadMore())
    await waitFor(() => expect(result.current.rows).toHaveLength(200))
    // The scroll took the page read before `first` changed; the list asks ahead for the page after it.
    await waitFor(() => expect(offsets(fake)).toEqual([0, 100, 200]))
    await act(async () => result.current.reload())
    await waitFor(() => expect(result.current.rows[0].path).toBe('v2'))
    await new Promise((resolve) => setTimeout(resolve, 400))
    expect(offsets(fake)).toEqual([0, 100, 200, 0])
    // The page asked before the reload is older than the rows: the scroll reads it again.
    await act(async () => result.current.loadMore())
    await waitFor(() => expect(result.current.rows).toHaveLength(300))
    expect(offsets(fake).slice(0, 5)).toEqual([0, 100, 200, 0, 200])
  })
})

it('reads the loaded rows\' suggestions only while the search box has text, and follows new pages then', () => {
  const player = (account: string) => ({ account, characterName: null, professionId: 1, subgroup: 1, hasCommanderTag: false, dps: 1, guildId: null, guildTag: null })
  const rows = ['anna.1', 'bob.2', 'hanna.3', 'joanne.4'].map((account, i) => log({ path: `/s/${i}`, players: [player(account)] }))
  const source = new LoadedSuggestions()
  const read = vi.spyOn(source, 'get')
  function Box() {
    const [text, setText] = useState('')
    return createElement(SearchBox, { value: text, onChange: setText, suggestions: source })
  }
  render(createElement(Box))
  act(() => source.setRows(rows.slice(0, 1)))
  act(() => source.setRows(rows.slice(0, 2)))
  expect(read).not.toHaveBeenCalled()

  fireEvent.change(screen.getByRole('combobox'), { target: { value: 'ann' } })
  const shown = () => screen.queryAllByRole('option').map((o) => o.textContent)
  expect(shown()).toEqual(['anna.1'])
  act(() => source.setRows(rows))
  expect(shown()).toEqual(['anna.1', 'hanna.3', 'joanne.4'])
  // The pages merged into what a full read of the rows gives.
  expect(source.get()).toEqual(searchSuggestions(rows))
  fireEvent.change(screen.getByRole('combobox'), { target: { value: '' } })
  read.mockClear()
  act(() => source.setRows(rows.slice(0, 3)))
  expect(read).not.toHaveBeenCalled()
})

it('fills a missing guild tag from the known guilds', () => {
  const player = { account: 'a.1', characterName: 'A', professionId: 1, subgroup: 1, hasCommanderTag: false, dps: 1, guildId: 'G-1', guildTag: null }
  const filled = withGuildTags(log({ players: [player, { ...player, guildTag: 'OWN' }] }), new Map([['G-1', 'TAG']]))
  expect(filled.players!.map((p) => p.guildTag)).toEqual(['TAG', 'OWN'])
})
