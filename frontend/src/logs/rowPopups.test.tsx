import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { installFakeIpc } from '../bridge/fakeIpc'
import { INSTABILITIES } from '../game/instabilities'
import { instabilitiesCell, patchCell, playersCell, statusCell, tagsCell } from './cells'
import { logColumns } from './columns'
import { useLogTagsStore } from './logTagsStore'
import { RowCards } from './rowCards'
import type { StoredLocalLog } from './types'
import { RowActions, rowActionsCell } from './LogRowActions'
import { log } from './testRows'
import { useLogsStore } from './logsStore'

afterEach(cleanup)

// jsdom has no pointer events; a mouse event of that name carries the button.
if (typeof window.PointerEvent === 'undefined') {
  ;(window as unknown as { PointerEvent: typeof MouseEvent }).PointerEvent = class extends MouseEvent {}
}

const openMenu = () => screen.getByRole('button', { name: 'Open menu' })

// A cell given as markup, as the table draws it.
const Cell = ({ html }: { html: string }) => <div role="cell" dangerouslySetInnerHTML={{ __html: html }} />

// Rows draw only their buttons; the table's one handler runs them and opens the one menu.
const actionsOf = (rows: StoredLocalLog[]) => (
  <RowActions rows={rows}>
    {rows.map((r) => (
      <Cell key={r.path} html={rowActionsCell(r)} />
    ))}
  </RowActions>
)

describe("a row's menu, mounted on first use", () => {
  it.each([
    ['Enter', true],
    [' ', true],
    ['ArrowDown', true],
    ['Tab', false],
  ])('the key %j opens it: %s', async (key, opens) => {
    render(actionsOf([log({ status: 'parsed', htmlPath: '/c/a.html' })]))
    openMenu().focus()
    fireEvent.keyDown(openMenu(), { key })
    if (!opens) {
      expect(screen.queryByRole('menu')).toBeNull()
      return
    }
    const items = await screen.findAllByRole('menuitem')
    expect(items.map((i) => i.textContent)).toContain('Debug')
    // As a menu opened from the keyboard: its first item has the focus.
    expect(document.activeElement).toBe(items[0])
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    expect(screen.queryByRole('menu')).toBeNull()
    await waitFor(() => expect(document.activeElement).toBe(openMenu()))
  })

  it('opens on a primary pointer press, not on a secondary one', async () => {
    render(actionsOf([log({ status: 'parsed' })]))
    fireEvent.pointerDown(openMenu(), { button: 2 })
    expect(screen.queryByRole('menu')).toBeNull()
    fireEvent.pointerDown(openMenu(), { button: 0 })
    expect((await screen.findAllByRole('menuitem')).length).toBeGreaterThan(0)
  })
})

describe("a row's buttons, drawn as markup", () => {
  it('run the action of the row pressed, and its menu opens by key or pointer', async () => {
    const upload = vi.fn(async () => {})
    const parse = vi.fn(async () => {})
    const copy = vi.fn(async () => {})
    const saved = useLogsStore.getState()
    useLogsStore.setState({ handleUpload: upload, handleParse: parse, copyLink: copy })
    const rows = [
      log({ path: '/a', status: 'pending' }),
      log({ path: '/b', status: 'pending' }),
      log({ path: '/c', status: 'pending' }),
      log({ path: '/d', status: 'uploaded', hash: 'h', dpsReportUrl: 'https://dps.report/x' }),
    ]
    const { rerender } = render(actionsOf(rows.slice(0, 1)))
    // Drawn after the first: copies of its buttons.
    rerender(actionsOf(rows))
    const named = (name: string) => screen.getAllByRole('button', { name })
    expect(named('Upload')).toHaveLength(3)
    expect(named('Open menu')).toHaveLength(4)
    fireEvent.click(named('Upload')[1])
    fireEvent.click(named('Parse log')[2].firstElementChild!)
    fireEvent.click(named('Copy Url with details')[0])
    expect(upload.mock.calls).toEqual([[rows[1]]])
    expect(parse.mock.calls).toEqual([[rows[2]]])
    expect(copy.mock.calls).toEqual([[rows[3], true]])

    named('Open menu')[2].focus()
    fireEvent.keyDown(named('Open menu')[2], { key: 'Enter' })
    const items = await screen.findAllByRole('menuitem')
    expect(document.activeElement).toBe(items[0])
    fireEvent.click(items.find((i) => i.textContent === 'Upload')!)
    expect(upload.mock.calls).toEqual([[rows[1]], [rows[2]]])
    fireEvent.pointerDown(named('Open menu')[3], { button: 0 })
    expect((await screen.findAllByRole('menuitem')).map((i) => i.textContent)).toContain('Copy URL')
    useLogsStore.setState(saved)
  })
})

describe("a row's other buttons, run by the same handler", () => {
  const row = { ...log({ path: '/l/b.zevtc' }), matchedGroups: [] }
  const [instability] = INSTABILITIES
  const era = { patchId: 1, wingmanId: null, name: 'March', fromDate: 0, untilDate: 0, minGameBuild: 0, notesUrl: 'https://x.test/notes', description: null, disabled: false }
  const fight = logColumns({ eras: [], tags: new Map(), locale: 'en-GB' }).find((c) => c.id === 'fightName')!.html!

  it.each([
    ['the fight name opens the fight', fight(row, 0), 'b.zevtc', 'fight /l/b.zevtc'],
    ['an instability opens its page', instabilitiesCell([instability.id]), instability.name, `window ${instability.link}`],
    ['a patch opens its notes', patchCell(era), 'March', 'url https://x.test/notes'],
    ['"+" opens Manage tags for the row', tagsCell(row, new Map()), 'Manage tags', 'tags /l/b.zevtc'],
  ])('%s', async (_, html, name, expected) => {
    const ran: string[] = []
    installFakeIpc({ 'plugin:opener|open_url': ({ url }) => void ran.push(`url ${url}`) })
    const open = vi.spyOn(window, 'open').mockImplementation((url) => (ran.push(`window ${url}`), null))
    const saved = useLogTagsStore.getState()
    useLogTagsStore.setState({ openManageLogTags: async (l) => void ran.push(`tags ${l.path}`) })
    render(
      <RowActions rows={[row]} onOpenFight={(l) => ran.push(`fight ${l.path}`)}>
        <Cell html={html} />
      </RowActions>,
    )
    fireEvent.click(screen.getByRole('button', { name }))
    await waitFor(() => expect(ran).toEqual([expected]))
    open.mockRestore()
    useLogTagsStore.setState(saved)
    delete window.__BRENK_IPC__
  })
})

// Rows draw only the triggers; the table's one card shows for them.
const withCards = (row: StoredLocalLog, cell: (log: StoredLocalLog) => string) => (
  <RowCards rows={[row]} locale="en-GB">
    <Cell html={cell(row)} />
  </RowCards>
)

describe('hover cards of the row', () => {
  it('shows a failure reason with markup as text on focus, and Escape and blur close it', async () => {
    render(withCards(log({ status: 'failed', lastError: '<b>bad</b> file' }), statusCell))
    const badge = screen.getByText('Failed')
    act(() => badge.focus())
    expect(await screen.findByText('<b>bad</b> file')).toBeTruthy()
    expect(screen.getByText('Failed Reason')).toBeTruthy()
    fireEvent.keyDown(document, { key: 'Escape' })
    expect(screen.queryByText('Failed Reason')).toBeNull()
    act(() => badge.blur())
    act(() => badge.focus())
    expect(await screen.findByText('Failed Reason')).toBeTruthy()
    act(() => badge.blur())
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)))
    expect(screen.queryByText('Failed Reason')).toBeNull()
  })

  it('groups the players by subgroup only when the card shows', async () => {
    const player = (account: string, subgroup: number) => ({
      account, characterName: null, professionId: 1, subgroup, hasCommanderTag: false, dps: null, guildId: null, guildTag: null,
    })
    render(withCards(log({ playerCount: 3, players: [player('b.1', 2), player('c.1', 1), player('a.1', 2)] }), playersCell))
    const trigger = screen.getByRole('button', { name: '3' })
    expect(screen.queryByText('Group 1')).toBeNull()
    act(() => trigger.focus())
    expect(await screen.findByText('Group 1')).toBeTruthy()
    const accounts = [...document.body.querySelectorAll('span')].map((s) => s.textContent).filter((t) => t?.endsWith('.1'))
    expect(accounts).toEqual(['c.1', 'a.1', 'b.1'])
  })
})
