import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { ENCOUNTERS, type Encounter } from '../game'
import { BossFilterDialog } from './BossFilterDialog'
import { bossSections } from './bossGroups'
import { dateModeChange, datePick, presetRange, selectedModes } from './dates'
import { useFiltersStore, type LogFilters } from './filtersStore'
import { toLogsQueryParams, toSummaryQueryParams } from './queryParams'

describe('query parameters', () => {
  const cases: Array<{ name: string; filters: LogFilters; logs: object; summary: Partial<Record<string, unknown>> }> = [
    { name: 'empty record', filters: {}, logs: {}, summary: {} },
    {
      name: 'bosses as text sent as numbers',
      filters: { bosses: ['131329', '131330'] },
      logs: { bosses: [131329, 131330] },
      summary: { bosses: [131329, 131330] },
    },
    {
      name: 'modes with a blank after the comma',
      filters: { modes: 'nm, cm' },
      logs: { modes: ['nm', 'cm'] },
      summary: { modes: ['nm', 'cm'] },
    },
    { name: 'tag all is no tag', filters: { tag: 'all' }, logs: {}, summary: { tag: null } },
    { name: 'a tag', filters: { tag: 't-1' }, logs: { tag: 't-1' }, summary: { tag: 't-1' } },
    { name: 'profession by slug', filters: { profession: 'firebrand' }, logs: { professionId: 25 }, summary: { professionId: 25 } },
    { name: 'profession by label, any case', filters: { profession: 'GUARDIAN' }, logs: { professionId: 7 }, summary: { professionId: 7 } },
    { name: 'unknown profession', filters: { profession: 'bard' }, logs: { professionId: 0 }, summary: { professionId: null } },
    { name: 'single day', filters: { dateMode: 'single', dateFrom: '2024-06-12' }, logs: { dateFrom: '2024-06-12' }, summary: { dateFrom: '2024-06-12' } },
    {
      name: 'days trimmed, blanks dropped, unparsable sent unchanged',
      filters: { dates: [' 2024-06-12 ', '', 'garbage'] },
      logs: { dates: ['2024-06-12', 'garbage'] },
      summary: { dates: ['2024-06-12', 'garbage'] },
    },
    { name: 'no days left', filters: { dates: ['  '] }, logs: {}, summary: {} },
    { name: 'result entries only', filters: { result: ['success', 'bogus' as never, 'fail'] }, logs: { result: ['success', 'fail'] }, summary: { result: ['success', 'fail'] } },
    { name: 'groups with a broken id', filters: { groups: ['3', 'x', ' '] }, logs: { groups: [3] }, summary: { groups: [3] } },
    { name: 'patch number', filters: { patch: 12 }, logs: { patchId: 12 }, summary: { patchId: 12 } },
    { name: 'status and query', filters: { status: 'failed', query: 'Soo Won' }, logs: { status: 'failed', query: 'Soo Won' }, summary: { status: 'failed', query: 'Soo Won' } },
  ]
  it.each(cases)('$name', ({ filters, logs, summary }) => {
    expect(toLogsQueryParams(filters)).toEqual(logs)
    const full = toSummaryQueryParams(filters)
    expect(Object.keys(full).sort()).toEqual(
      ['query', 'tag', 'professionId', 'patchId', 'dateFrom', 'dateTo', 'dates', 'modes', 'result', 'status', 'bosses', 'groups', 'sortBy', 'sortDesc', 'limit', 'offset'].sort(),
    )
    for (const [key, value] of Object.entries(full)) expect([key, value]).toEqual([key, summary[key] ?? null])
  })

  it('a stored comma text of bosses is split too', () => {
    expect(toLogsQueryParams({ bosses: '1,2, 3' as unknown as string[] }).bosses).toEqual([1, 2, 3])
  })
})

describe('date filter', () => {
  const day = (text: string) => new Date(`${text}T12:00:00`)
  it.each([
    ['range', { range: { from: day('2024-06-01'), to: day('2024-06-09') } }, { dateFrom: '2024-06-01', dateTo: '2024-06-09', dates: undefined }],
    ['range', { range: { from: day('2024-06-01') } }, { dateFrom: '2024-06-01', dateTo: undefined, dates: undefined }],
    ['single', { single: day('2024-06-12') }, { dateFrom: '2024-06-12', dateTo: undefined, dates: undefined }],
    ['multiple', { multiple: [day('2024-06-01'), day('2024-06-03')] }, { dates: ['2024-06-01', '2024-06-03'], dateFrom: undefined, dateTo: undefined }],
    ['multiple', { multiple: [] }, { dates: undefined, dateFrom: undefined, dateTo: undefined }],
  ] as const)('picking in %s mode', (mode, picked, expected) => {
    expect(datePick(mode, picked as Parameters<typeof datePick>[1])).toEqual(expected)
  })

  beforeEach(() => useFiltersStore.getState().clearFilters())

  it('switching Range to Multiple removes the chosen range', () => {
    const store = useFiltersStore.getState()
    store.updateFilters({ dateMode: 'range', dateFrom: '2024-06-01', dateTo: '2024-06-09' })
    store.updateFilters(dateModeChange('multiple'))
    expect(useFiltersStore.getState().filters).toEqual({ dateMode: 'multiple' })
  })

  it('"Last 7 days" runs from six days before today to today, across a month end', () => {
    expect(presetRange(7, day('2024-03-03'))).toMatchObject({ dateMode: 'range', dateFrom: '2024-02-26', dateTo: '2024-03-03' })
    expect(presetRange(30, day('2024-03-03'))).toMatchObject({ dateFrom: '2024-02-03' })
  })

  it('the mode chips keep known slugs only', () => {
    expect(selectedModes(' nm ,xx,cm,,qp')).toEqual(['nm', 'cm', 'qp'])
    expect(selectedModes(undefined)).toEqual([])
  })

  it('clearing leaves an empty record, so the list sends only sorting and paging', () => {
    const store = useFiltersStore.getState()
    store.updateFilters({ query: 'x', bosses: ['1'], tag: 't', patch: 3, result: ['fail'] })
    store.clearFilters()
    expect(useFiltersStore.getState().filters).toEqual({})
    expect(toLogsQueryParams(useFiltersStore.getState().filters)).toEqual({})
  })

  it('a field written as undefined leaves the record', () => {
    const store = useFiltersStore.getState()
    store.updateFilters({ query: 'x', status: 'parsed' })
    store.updateFilters({ query: undefined })
    expect(useFiltersStore.getState().filters).toEqual({ status: 'parsed' })
  })
})

describe('boss grouping', () => {
  const sections = bossSections()
  const raids = sections.find((s) => s.name === 'Raids')!

  it('keeps only allowed encounters, sections and categories in table order', () => {
    const names = sections.flatMap((s) => s.bosses.map((b) => b.name))
    expect(names).not.toContain('Spirit Vale')
    const firstSeen = [...new Set(ENCOUNTERS.filter((e) => e.isAllowed).map((e) => e.section))]
    expect(sections.map((s) => s.name)).toEqual(firstSeen)
  })

  it('orders wings by their order and bosses within a wing by theirs', () => {
    const hot = raids.categories.find((c) => c.name === 'Heart of Thorns')!
    expect(hot.wings.map((w) => w.id)).toEqual(['Wing 1', 'Wing 2', 'Wing 3', 'Wing 4'])
    expect(hot.wings[0].bosses.map((b) => b.name)).toEqual(['Vale Guardian', 'Gorseval', 'Sabetha', 'Spirit Race'])
  })

  it('puts wingless bosses in one wing, order 999, shown without headings', () => {
    const made = (logId: number, name: string, extra: Partial<Encounter>): Encounter => ({
      logId, name, section: 'Raids', category: 'X', color: 'core', isAllowed: true, NM: true, CM: false, LM: false, gameId: null, ...extra,
    })
    const [section] = bossSections([
      made(3, 'C', { subCategory: ['W2', 'Two'], order: [0, 2, 1] }),
      made(1, 'A', { subCategory: ['W1'], order: [0, 1, 2] }),
      made(2, 'B', { subCategory: ['W1'], order: [0, 1, 1] }),
      made(4, 'D', {}),
    ])
    const wings = section.categories[0].wings
    expect(wings.map((w) => [w.id, w.name, w.order, w.bosses.map((b) => b.name).join('')])).toEqual([
      ['W1', '', 1, 'BA'],
      ['W2', 'Two', 2, 'C'],
      ['__none__', '', 999, 'D'],
    ])
  })
})

describe('BossFilterDialog', () => {
  afterEach(() => document.body.replaceChildren())
  const renderDialog = (initial: string[] = [], applyLabel?: string) => {
    let applied: string[] | null = null
    render(
      <BossFilterDialog open onOpenChange={() => {}} title="Filter Bosses" description="Select bosses to filter the log table." initialSelection={initial} applyLabel={applyLabel} onApply={(s) => (applied = s)} />,
    )
    return { applied: () => applied }
  }
  const box = (name: string) => screen.getByRole('checkbox', { name }) as HTMLInputElement

  it('checks a wing when all its bosses are, and a cleared boss unchecks wing and section', async () => {
    const { applied } = renderDialog()
    fireEvent.click(screen.getByRole('button', { name: /^Raids/ }))
    const hot = screen.getByText('Heart of Thorns')
    await act(async () => fireEvent.click(hot))
    for (const name of ['Vale Guardian', 'Gorseval', 'Sabetha', 'Spirit Race']) fireEvent.click(box(name))
    expect(box('Wing 1 · Spirit Vale').checked).toBe(true)
    expect(screen.getByText('Apply Filters (4)')).toBeTruthy()

    fireEvent.click(box('ALL RAIDS'))
    expect(box('ALL RAIDS').checked).toBe(true)
    fireEvent.click(box('Gorseval'))
    expect(box('Wing 1 · Spirit Vale').checked).toBe(false)
    expect(box('ALL RAIDS').checked).toBe(false)
    const raids = screen.getByRole('button', { name: /^Raids/ })
    expect(within(raids).getByText(/^\d+\/44$/).textContent).toBe('43/44')

    fireEvent.click(screen.getByText(/^Apply Filters/))
    expect(applied()).toHaveLength(43)
    expect(applied()).not.toContain('131330')
  })

  it('starts from the given selection, and Clear All empties the working set', () => {
    renderDialog(['131329', '131330'], 'Save exclusions')
    expect(screen.getByText('Save exclusions')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: /^Raids/ }))
    expect(within(screen.getByRole('button', { name: /^Raids/ })).getByText('2/44')).toBeTruthy()
    fireEvent.click(screen.getByText('Clear All'))
    expect(within(screen.getByRole('button', { name: /^Raids/ })).getByText('0/44')).toBeTruthy()
  })
})
