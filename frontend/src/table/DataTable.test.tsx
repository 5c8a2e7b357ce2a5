import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import axe from 'axe-core'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeIpc } from '../bridge/fakeIpc'
import { LocaleProvider } from '../locale/LocaleProvider'
import { DataTable, selectColumn, type DataTableColumn, type DataTableProps } from './DataTable'
import { mayOverflow, textCapacity } from './clip'
import { selectionAfterClick, shouldLoadMore } from './selection'

interface Log {
  id: string
  boss: string
  dps: number
}
const logs: Log[] = Array.from({ length: 9 }, (_, i) => ({ id: `r${i + 1}`, boss: `Boss ${String.fromCharCode(73 - i)}`, dps: 1000 * (i % 4) }))
const columns: DataTableColumn<Log>[] = [
  selectColumn<Log>(),
  { accessor: 'boss', header: 'Boss' },
  { accessor: 'dps', header: 'DPS' },
  { id: 'actions', header: 'Actions', hideable: false, cell: () => 'open' },
]

// jsdom lays nothing out: give the table's scroll area a view of 800 px so
// the virtualiser renders rows.
for (const [prop, size] of [['offsetHeight', 800], ['offsetWidth', 1000], ['clientHeight', 800]] as const) {
  const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop)!
  Object.defineProperty(HTMLElement.prototype, prop, {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === 'data-table-scroll' ? size : original.get!.call(this)
    },
  })
}

afterEach(() => {
  cleanup()
  delete window.__BRENK_IPC__
})

function renderTable(props: Partial<DataTableProps<Log>> = {}, handlers: Parameters<typeof installFakeIpc>[0] = {}) {
  const fake = installFakeIpc({ get_setting: () => 'en-GB', set_setting: () => null, ...handlers })
  const view = render(
    <LocaleProvider>
      <DataTable<Log> rows={logs} columns={columns} getRowId={(r) => r.id} {...props} />
    </LocaleProvider>,
  )
  return { fake, view }
}

describe('sorting', () => {
  it.each([
    ['Boss', 'text', ['asc', 'desc', 'none']],
    ['DPS', 'a number', ['desc', 'asc', 'none']],
  ])('cycles %s (%s in the first row) through %j', async (header, _, cycle) => {
    const changes: unknown[] = []
    renderTable({ manualSorting: true, onSortingChange: (s) => changes.push(s) })
    const id = header === 'Boss' ? 'boss' : 'dps'
    const titles = cycle.map((step) => (step === 'asc' ? 'Sort ascending' : step === 'desc' ? 'Sort descending' : 'Clear sort'))
    for (const title of titles) {
      const button = screen.getByRole('button', { name: new RegExp(header) })
      expect(button.getAttribute('title')).toBe(title)
      fireEvent.click(button)
    }
    expect(changes).toEqual(cycle.map((step) => (step === 'none' ? [] : [{ id, desc: step === 'desc' }])))
  })

  it('adds a column with Shift held and sorts rows itself without manual sorting', () => {
    const changes: unknown[] = []
    renderTable({ onSortingChange: (s) => changes.push(s) })
    fireEvent.click(screen.getByRole('button', { name: /DPS/ }))
    fireEvent.click(screen.getByRole('button', { name: /Boss/ }), { shiftKey: true })
    expect(changes.at(-1)).toEqual([
      { id: 'dps', desc: true },
      { id: 'boss', desc: false },
    ])
    const cells = screen.getAllByRole('row').slice(1).map((row) => within(row).getAllByRole('cell')[2].textContent)
    expect(cells.slice(0, 3)).toEqual(['3000', '3000', '2000'])
    const bosses = screen.getAllByRole('row').slice(1, 3).map((row) => within(row).getAllByRole('cell')[1].textContent)
    expect(bosses).toEqual(['Boss B', 'Boss F'])
  })
})

describe('selection', () => {
  it.each([
    ['Shift-click from row 3 to unselected row 7 selects 3 to 7', {}, 'r3', 'r7', true, ['r3', 'r4', 'r5', 'r6', 'r7']],
    ['a Shift-click back to row 5 clears 5 to 7', { r3: true, r4: true, r5: true, r6: true, r7: true }, 'r7', 'r5', true, ['r3', 'r4']],
    ['without Shift only the row toggles', { r2: true }, 'r2', 'r6', false, ['r2', 'r6']],
    ['Shift with no last row toggles the row', {}, null, 'r4', true, ['r4']],
    ['Shift with a last row no longer shown toggles the row', {}, 'gone', 'r4', true, ['r4']],
  ])('%s', (_, before, last, clicked, shift, after) => {
    const ids = logs.map((l) => l.id)
    const next = selectionAfterClick(before as Record<string, boolean>, ids, clicked, last, shift)
    expect(Object.keys(next).filter((id) => next[id]).sort()).toEqual(after)
  })

  it('runs a bulk action on the selected rows, clears them after, keeps them after a failure', async () => {
    let fail = true
    const action = vi.fn(async () => {
      if (fail) throw new Error('nope')
    })
    renderTable({ bulkActions: [{ label: 'Delete', icon: 'delete', variant: 'error', action }] })
    const boxes = screen.getAllByRole('checkbox', { name: 'Select row' })
    fireEvent.click(boxes[2])
    fireEvent.click(boxes[4], { shiftKey: true })
    expect(screen.getByRole('toolbar').textContent).toMatch(/^\(3 selected\)/)
    fireEvent.click(screen.getByRole('button', { name: /Delete/ }))
    await waitFor(() => expect(action).toHaveBeenCalledTimes(1))
    expect(action.mock.calls[0]).toEqual([[logs[2], logs[3], logs[4]]])
    await waitFor(() => expect((screen.getByRole('button', { name: /Delete/ }) as HTMLButtonElement).disabled).toBe(false))
    expect(screen.getByRole('toolbar').textContent).toMatch(/^\(3 selected\)/)
    fail = false
    fireEvent.click(screen.getByRole('button', { name: /Delete/ }))
    await waitFor(() => expect(screen.queryByRole('toolbar')).toBeNull())
    const all = screen.getByRole('checkbox', { name: 'Select all rows' }) as HTMLInputElement
    fireEvent.click(boxes[0])
    expect(all.indeterminate).toBe(true)
    fireEvent.click(all)
    expect(screen.getByRole('toolbar').textContent).toMatch(/^\(9 selected\)/)
  })

  it('"Select all rows" takes the rows of a page appended after the header was drawn', () => {
    const bulkActions = [{ label: 'Delete', action: () => {} }]
    const { view } = renderTable({ rows: logs.slice(0, 4), bulkActions })
    view.rerender(
      <LocaleProvider>
        <DataTable<Log> rows={logs} columns={columns} getRowId={(r) => r.id} bulkActions={bulkActions} />
      </LocaleProvider>,
    )
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select all rows' }))
    expect(screen.getByRole('toolbar').textContent).toMatch(/^\(9 selected\)/)
  })

  it('selects rows from the keyboard: Space toggles a box, Shift+Space takes the range, Enter does nothing', () => {
    const rowClick = vi.fn()
    renderTable({ bulkActions: [{ label: 'Delete', action: () => {} }], onRowClick: rowClick })
    const boxes = screen.getAllByRole('checkbox', { name: 'Select row' })
    const checked = () => boxes.map((box) => box.getAttribute('aria-checked'))
    expect(boxes.every((box) => box.tabIndex === 0)).toBe(true)
    fireEvent.keyDown(boxes[1], { key: ' ' })
    fireEvent.keyDown(boxes[3], { key: ' ', shiftKey: true })
    fireEvent.keyDown(boxes[5], { key: 'Enter' })
    expect(checked().slice(0, 6)).toEqual(['false', 'true', 'true', 'true', 'false', 'false'])
    fireEvent.keyDown(boxes[2], { key: ' ' })
    expect(checked().slice(0, 4)).toEqual(['false', 'true', 'false', 'true'])
    expect(screen.getByRole('toolbar').textContent).toMatch(/^\(2 selected\)/)
    // The box's clicks and keys stay with it; the row's own click does not run.
    fireEvent.click(boxes[0])
    expect(rowClick).not.toHaveBeenCalled()
  })
})

describe('header and body', () => {
  it('counts rows in the locale, and says so when there are none', async () => {
    renderTable({ totalCount: 12345 })
    expect(await screen.findByText('Showing 9 of 12,345 rows')).toBeTruthy()
    cleanup()
    renderTable({ rows: [] })
    expect(screen.getAllByText('No rows found')).toHaveLength(2)
  })

  // A column of 90 px at the default density holds 3 characters for certain: (90 - 2 × 12) / (1.2 × 14).
  it.each([
    ['', false],
    ['999', false],
    ['1000', true],
    ['é', true],
    ['\t', true],
    ['日', true],
  ])('clips a %j in a 90 px column: %s', (text, clipped) => {
    expect(textCapacity(90, 'md', 16)).toBe(3)
    expect(mayOverflow(text, 3)).toBe(clipped)
  })

  it('clips the cells whose content may overflow the column, and only those', () => {
    const rows = [{ id: 'a', boss: 'Boss A', dps: 120 }, { id: 'b', boss: 'Sabetha the Saboteur', dps: 123456 }]
    renderTable({
      rows,
      columns: [
        selectColumn<Log>(),
        { accessor: 'boss', header: 'Boss' },
        { accessor: 'dps', header: 'DPS', width: 90 },
        { id: 'icon', header: 'Icon', cell: () => <span className="inline-block size-4" />, fixedSize: true },
        { id: 'name', header: 'Name', cell: (r) => r.boss },
        { id: 'drawn', header: 'Drawn', cell: (r) => <b>{r.boss}</b> },
        { id: 'none', header: 'None', cell: () => null },
      ],
    })
    const clips = screen
      .getAllByRole('row')
      .slice(1)
      .map((row) => within(row).getAllByRole('cell').map((cell) => cell.classList.contains('overflow-clip')))
    expect(clips).toEqual([
      [false, false, false, false, false, true, false],
      [false, true, true, false, true, true, false],
    ])
  })

  it('draws a column given as markup as the cell\'s content, clipped as that content needs', () => {
    renderTable({
      rows: [{ id: 'a', boss: 'Boss A', dps: 1 }],
      columns: [
        selectColumn<Log>(),
        { id: 'drawn', header: 'Drawn', html: (r) => `<b>${r.boss}</b>` },
        { id: 'icon', header: 'Icon', fixedSize: true, html: () => '<span class="size-4"></span>' },
        { id: 'short', header: 'Short', width: 90, html: () => '999' },
        { id: 'long', header: 'Long', width: 90, html: () => '1000' },
      ],
    })
    const cells = within(screen.getAllByRole('row')[1]).getAllByRole('cell').slice(1)
    expect(cells.map((cell) => cell.innerHTML)).toEqual(['<b>Boss A</b>', '<span class="size-4"></span>', '999', '1000'])
    expect(cells.map((cell) => cell.classList.contains('overflow-clip'))).toEqual([true, false, false, true])
  })
})

describe('rows as a table', () => {
  // The column widths a row or the header row is laid out in: the table's grid rule for it.
  const widthsOf = (row: Element) => {
    const rules = [...document.querySelectorAll('style')].map((style) => style.textContent).join('\n')
    const scope = [...row.closest('[role=table]')!.classList].find((name) => name.startsWith('dt-') && name !== 'dt')
    const tracks = new RegExp(`\\.${scope} :is\\(\\.dt-head,\\.dt-row\\)\\{grid-template-columns:([^}]*)\\}`).exec(rules)?.[1] ?? ''
    const kind = row.classList.contains('dt-head') ? 'dt-head' : row.classList.contains('dt-row') ? 'dt-row' : 'none'
    return [kind, ...[...tracks.matchAll(/minmax\((\d+)px,\1fr\)/g)].map((m) => m[1])]
  }

  it('gives each column its width in the header and in every row, also with a column hidden before it', async () => {
    const wide = columns.map((column) => (column.accessor === 'dps' ? { ...column, width: 90 } : column))
    renderTable(
      { settingsKey: 'playersTable', columns: wide },
      { get_setting: ({ key }) => (key === 'tableSettings.playersTable' ? { columnVisibility: { boss: false } } : null) },
    )
    await waitFor(() => expect(screen.queryByRole('columnheader', { name: /Boss/ })).toBeNull())
    const [header, ...rows] = screen.getAllByRole('row')
    expect(widthsOf(header)).toEqual(['dt-head', '40', '90', '150'])
    expect(within(header).getAllByRole('columnheader').map((cell) => cell.textContent)).toEqual(['', 'DPS', 'Actions'])
    expect(rows.map(widthsOf)).toEqual(rows.map(() => ['dt-row', '40', '90', '150']))
    expect(rows.map((row) => within(row).getAllByRole('cell').length)).toEqual(rows.map(() => 3))
  })

  it('is a table to assistive technology: rows and cells where they belong, counted and sorted', async () => {
    // More rows than the view holds: a spacer stands for those not drawn.
    const rows = Array.from({ length: 60 }, (_, i) => ({ id: `r${i}`, boss: `Boss ${i}`, dps: i }))
    const { view } = renderTable({ rows, sorting: [{ id: 'dps', desc: true }], manualSorting: true })
    expect(screen.getByRole('table').getAttribute('aria-rowcount')).toBe('61')
    const drawn = screen.getAllByRole('row')
    expect(drawn.length).toBeLessThan(61)
    expect(drawn.map((row) => row.getAttribute('aria-rowindex')).slice(0, 3)).toEqual(['1', '2', '3'])
    const roles = (parent: Element) => [...new Set([...parent.children].map((child) => child.getAttribute('aria-hidden') ? 'hidden' : child.getAttribute('role')))]
    expect(roles(screen.getByRole('table'))).toEqual(['rowgroup'])
    expect([...screen.getByRole('table').children].map(roles)).toEqual([['row'], ['row', 'hidden']])
    expect(drawn.map(roles)).toEqual(drawn.map((_, i) => [i === 0 ? 'columnheader' : 'cell']))
    expect(screen.getByRole('columnheader', { name: /DPS/ }).getAttribute('aria-sort')).toBe('descending')
    const rules = ['aria-required-children', 'aria-required-parent', 'aria-allowed-attr', 'aria-valid-attr-value', 'aria-hidden-focus']
    const result = await axe.run(view.container, { runOnly: { type: 'rule', values: rules } })
    expect(result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.html).join(' ')}`)).toEqual([])
  })
})

describe('scrolling', () => {
  const many = Array.from({ length: 200 }, (_, i) => ({ id: `r${i}`, boss: `Boss ${i}`, dps: i }))
  const scrollTo = (top: number) =>
    act(() => {
      const area = screen.getByTestId('data-table-scroll')
      area.scrollTop = top
      fireEvent.scroll(area)
    })
  const drawnRange = () => {
    const indexes = screen.getAllByRole('row').slice(1).map((row) => Number(row.dataset.index))
    return [indexes[0], indexes.at(-1)]
  }

  it('draws the rows in view with the overscan, and from the top again for a new list', async () => {
    const props = { rows: many, columns, getRowId: (r: Log) => r.id }
    const { view } = renderTable({ ...props, scrollResetKey: 'a' })
    // 800 px hold rows 0 to 16; 12 more are drawn below.
    expect(drawnRange()).toEqual([0, 28])
    await scrollTo(48 * 100)
    expect(drawnRange()).toEqual([88, 128])
    // Long after that scroll ended: the new list must not wait for a scroll's end to start at the top.
    await new Promise((resolve) => setTimeout(resolve, 300))
    view.rerender(
      <LocaleProvider>
        <DataTable<Log> {...props} scrollResetKey="b" />
      </LocaleProvider>,
    )
    await waitFor(() => expect(drawnRange()).toEqual([0, 28]))
    expect(screen.getByTestId('data-table-scroll').scrollTop).toBe(0)
  })
})

describe('stored layout', () => {
  it('writes nothing before the read answers, then the defaults once', async () => {
    let answer!: (value: unknown) => void
    const writes: unknown[] = []
    const fake = installFakeIpc({})
    window.__BRENK_IPC__!.invoke = (cmd, args) => {
      fake.calls.push({ cmd, args })
      if (cmd === 'get_setting' && args.key === 'tableSettings.logsTable') return new Promise((resolve) => (answer = resolve))
      if (cmd === 'set_setting') writes.push(args)
      return Promise.resolve(null)
    }
    render(
      <LocaleProvider>
        <DataTable<Log> rows={logs} columns={columns} settingsKey="logsTable" />
      </LocaleProvider>,
    )
    await act(async () => {})
    expect(writes.filter((w) => (w as { key: string }).key.startsWith('tableSettings'))).toEqual([])
    await act(async () => answer(null))
    await waitFor(() =>
      expect(writes.filter((w) => (w as { key: string }).key.startsWith('tableSettings'))).toEqual([
        { key: 'tableSettings.logsTable', value: { density: 'md', columnVisibility: {} } },
      ]),
    )
  })

  it('restores a stored layout and writes each change; unhideable columns are not offered', async () => {
    const writes: unknown[] = []
    renderTable(
      { settingsKey: 'playersTable', enableSettings: true },
      {
        get_setting: ({ key }) => (key === 'tableSettings.playersTable' ? { density: 'lg', columnVisibility: { dps: false } } : null),
        set_setting: (args) => {
          writes.push(args)
          return null
        },
      },
    )
    await waitFor(() => expect(screen.queryByRole('button', { name: /DPS/ })).toBeNull())
    fireEvent.click(screen.getByRole('button', { name: 'Table settings' }))
    const dialog = await screen.findByRole('dialog')
    expect(within(dialog).getByRole('button', { name: 'LG' }).getAttribute('aria-pressed')).toBe('true')
    const labels = within(dialog).getAllByRole('checkbox').map((box) => box.closest('label')!.textContent)
    expect(labels).toEqual(['Columns', 'Boss', 'DPS'])
    fireEvent.click(within(dialog).getByRole('button', { name: 'XS' }))
    await waitFor(() => expect(writes.at(-1)).toEqual({ key: 'tableSettings.playersTable', value: { density: 'xs', columnVisibility: { dps: false } } }))
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Show all columns' }))
    await waitFor(() =>
      expect(writes.at(-1)).toEqual({ key: 'tableSettings.playersTable', value: { density: 'xs', columnVisibility: { boss: true, dps: true } } }),
    )
  })

  it.each([['a text'], [[1, 2]], [{ density: 'huge', columnVisibility: 'none' }]])('ignores a stored %j', async (stored) => {
    const writes: unknown[] = []
    renderTable(
      { settingsKey: 'guildsTable' },
      {
        get_setting: ({ key }) => (key === 'tableSettings.guildsTable' ? stored : null),
        set_setting: (args) => {
          writes.push(args)
          return null
        },
      },
    )
    await waitFor(() => expect(writes).toContainEqual({ key: 'tableSettings.guildsTable', value: { density: 'md', columnVisibility: {} } }))
  })
})

describe('load more', () => {
  const base = { hasMore: true, refreshing: false, loadingMore: false, scrollHeight: 5000, clientHeight: 800 }
  it.each([
    ['near the bottom', { scrollTop: 3600 }, true],
    ['exactly 600 px away', { scrollTop: 3600 }, true],
    ['601 px away', { scrollTop: 3599 }, false],
    ['nothing more', { scrollTop: 4200, hasMore: false }, false],
    ['while refreshing', { scrollTop: 4200, refreshing: true }, false],
    ['while a page loads', { scrollTop: 4200, loadingMore: true }, false],
    ['a first page shorter than the view', { scrollTop: 0, scrollHeight: 300, clientHeight: 800 }, true],
  ])('%s: %s', (_, over, expected) => {
    expect(shouldLoadMore({ ...base, ...over })).toBe(expected)
  })

  it('asks at once after mounting when a short first page leaves room', async () => {
    const onLoadMore = vi.fn()
    renderTable({ onLoadMore, hasMore: true })
    await waitFor(() => expect(onLoadMore).toHaveBeenCalled())
    cleanup()
    const quiet = vi.fn()
    renderTable({ onLoadMore: quiet, hasMore: true, refreshing: true })
    await act(async () => {})
    expect(quiet).not.toHaveBeenCalled()
  })
})
