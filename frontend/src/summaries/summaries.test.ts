import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { nextPageOffset, pageParams, PAGE_SIZE, summaryKeys } from './constants'
import { emblemFallbackText, emblemLayers, readEmblem } from './emblem'
import { countTicks, countWithShare, cutLabel, durationText, encounterName, guildLabel, outcomeBars, professionBars, professionDistribution, specializationChips, wikiLink } from './format'

const emblem = (value: unknown) => JSON.stringify(value)

describe('emblem reading', () => {
  const layersOf = (text: string | null) => {
    const read = readEmblem(text)
    return read && emblemLayers(read).map((l) => [l.key, l.mask, l.color, l.flipHorizontal, l.flipVertical])
  }

  it.each([
    {
      name: 'both layers, both flips',
      text: emblem({ background: { id: 3, colors: [7] }, foreground: { id: 12, colors: [8, 9] }, flags: ['FlipBackgroundHorizontal', 'FlipBackgroundVertical'] }),
      layers: [
        ['background', '--emblem-background-3', '--color-7', true, true],
        ['foreground-0', '--emblem-foreground-12-layer-0', '--color-8', false, false],
        ['foreground-1', '--emblem-foreground-12-layer-1', '--color-9', false, false],
      ],
    },
    {
      name: 'one flip; other flags do nothing',
      text: emblem({ background: { id: 1, colors: [2] }, flags: ['FlipBackgroundVertical', 'FlipForegroundHorizontal'] }),
      layers: [['background', '--emblem-background-1', '--color-2', false, true]],
    },
    {
      name: 'only a foreground: two coloured layers, no background',
      text: emblem({ foreground: { id: 313, colors: [4, 5] } }),
      layers: [
        ['foreground-0', '--emblem-foreground-313-layer-0', '--color-4', false, false],
        ['foreground-1', '--emblem-foreground-313-layer-1', '--color-5', false, false],
      ],
    },
    {
      name: 'a missing or bad colour leaves that layer transparent',
      text: emblem({ background: { id: 2, colors: [] }, foreground: { id: 5, colors: ['red', 0.5] } }),
      layers: [
        ['background', '--emblem-background-2', null, false, false],
        ['foreground-0', '--emblem-foreground-5-layer-0', null, false, false],
        ['foreground-1', '--emblem-foreground-5-layer-1', null, false, false],
      ],
    },
    {
      name: 'a bad background id leaves the background out',
      text: emblem({ background: { id: '1);background:url(//x)', colors: [1] }, foreground: { id: 6, colors: [1] } }),
      layers: [
        ['foreground-0', '--emblem-foreground-6-layer-0', '--color-1', false, false],
        ['foreground-1', '--emblem-foreground-6-layer-1', null, false, false],
      ],
    },
  ])('$name', ({ text, layers }) => {
    expect(layersOf(text)).toEqual(layers)
  })

  it.each([
    ['no text', null],
    ['empty text', ''],
    ['unreadable', '{background:'],
    ['not an object', '[1,2]'],
    ['a number', '5'],
    ['no layer at all', emblem({ flags: ['FlipBackgroundHorizontal'] })],
    ['ids not positive whole numbers', emblem({ background: { id: 0 }, foreground: { id: 1.5 } })],
    ['negative and text ids', emblem({ background: { id: -3 }, foreground: { id: '12' } })],
  ])('%s is no emblem', (_name, text) => {
    expect(readEmblem(text)).toBeNull()
  })

  it.each([
    ['TAG', 'Name', '[TAG]'],
    [null, 'guild of four', 'GU'],
    [null, null, 'GW'],
    ['', '', 'GW'],
  ])('without an emblem, tag %s and name %s show %s', (tag, name, text) => {
    expect(emblemFallbackText(tag, name)).toBe(text)
  })
})

describe('specialisation chips', () => {
  const counts = (ids: Array<number | null>) => ids.map((professionId, i) => ({ professionId, count: 10 - i }))
  it.each([
    { ids: [], labels: [], more: 0 },
    { ids: [1, 10, 19], labels: ['Mesmer', 'Chronomancer', 'Mirage'], more: 0 },
    { ids: [1, 2, 3, 4, 5], labels: ['Mesmer', 'Necromancer', 'Elementalist', 'Engineer', 'Thief'], more: 0 },
    { ids: [1, 2, 3, 4, 5, 6, 7], labels: ['Mesmer', 'Necromancer', 'Elementalist', 'Engineer', 'Thief'], more: 2 },
    { ids: [99, null], labels: ['Prof 99', 'Unknown'], more: 0 },
  ])('$ids gives $labels and +$more', ({ ids, labels, more }) => {
    const { chips, more: rest } = specializationChips(counts(ids))
    expect(chips.map((c) => c.label)).toEqual(labels)
    expect(rest).toBe(more)
  })

  it('shows the icon of a known profession and none of an unknown one, with the counts', () => {
    const { chips } = specializationChips(counts([20, 99]))
    expect(chips.map((c) => [c.icon, c.count])).toEqual([['scourge', 10], [null, 9]])
  })
})

describe('chart data', () => {
  it('colours each profession bar by its base profession; names without one are grey, a missing id is "Unknown"', () => {
    const bars = professionBars([
      { professionId: 7, count: 5 },
      { professionId: 16, count: 3 },
      { professionId: 99, count: 2 },
      { professionId: null, count: 1 },
    ])
    expect(bars).toEqual([
      { label: 'Guardian', count: 5, color: '#36aae2' },
      { label: 'Dragonhunter', count: 3, color: '#36aae2' },
      { label: 'Profession 99', count: 2, color: '#888888' },
      { label: 'Unknown', count: 1, color: '#cb8b2f' },
    ])
  })

  it('adds up the professions of every player of a boss, largest first', () => {
    const players = [
      { account: 'a.1', professionCounts: [{ professionId: 7, count: 2 }, { professionId: 8, count: 1 }] },
      { account: 'b.2', professionCounts: [{ professionId: 8, count: 3 }, { professionId: null, count: 1 }] },
      { account: 'c.3', professionCounts: [] },
    ]
    expect(professionDistribution(players)).toEqual([
      { professionId: 8, count: 4 },
      { professionId: 7, count: 2 },
      { professionId: null, count: 1 },
    ])
  })

  it.each([
    ['fits', 'Vale Guardian', 21, null],
    ['exactly fits', 'Vale Guardian', 13, null],
    ['one too long', 'Vale Guardian', 12, 'Vale Guardi…'],
    ['a character of two code units stays whole', 'Ab\u{1F600}cd', 4, 'Ab\u{1F600}…'],
    ['no room still shows a mark', 'Sabetha', 0, '…'],
  ])('cuts an axis name to its room: %s', (_, name, room, cut) => {
    expect(cutLabel(name, room)).toBe(cut)
  })

  it.each([
    ['nothing still reaches 1', 0, [0, 1]],
    ['not a number reads as nothing', Number.NaN, [0, 1]],
    ['a fraction reaches the next whole number', 0.2, [0, 1]],
    ['steps of one while they are few', 4, [0, 1, 2, 3, 4]],
    ['steps of two past the last tick', 5, [0, 2, 4, 6]],
    ['no step of 2.5 below ten', 12, [0, 5, 10, 15]],
    ['steps of 25', 99, [0, 25, 50, 75, 100]],
    ['a round top ends there', 100, [0, 25, 50, 75, 100]],
    ['large counts', 1234, [0, 500, 1000, 1500]],
  ])('puts whole ticks on a count axis: %s', (_, max, ticks) => {
    expect(countTicks(max)).toEqual(ticks)
  })

  it('labels outcome bars with the encounter name, "Boss {id}" for an unknown one', () => {
    expect(outcomeBars([{ logId: 131329, successCount: 3, failCount: 1 }, { logId: 99999999, successCount: 0, failCount: 2 }])).toEqual([
      { label: 'Vale Guardian', success: 3, fail: 1 },
      { label: 'Boss 99999999', success: 0, fail: 2 },
    ])
  })
})

describe('texts', () => {
  it.each([
    [4, 10, '4 (40.00%)'],
    [1, 3, '1 (33.33%)'],
    [12345, 12345, '12,345 (100.00%)'],
    [0, 0, '0 (0.00%)'],
  ])('%i of %i reads %s', (n, total, text) => {
    expect(countWithShare(n, total, 'en-US')).toBe(text)
  })

  it.each([
    [null, '—'],
    [undefined, '—'],
    [61234.6, '1:01.235'],
    [0, '—'],
  ])('duration %s reads %s', (ms, text) => {
    expect(durationText(ms)).toBe(text)
  })

  it.each([
    [{ guildId: 'G', guildTag: 'AB', guildName: 'Alpha', emblemJson: null, evtcCount: 0, playerCount: 0, characterCount: 0 }, '[AB] Alpha'],
    [{ guildId: 'G', guildTag: null, guildName: 'Alpha', emblemJson: null, evtcCount: 0, playerCount: 0, characterCount: 0 }, 'Alpha'],
    [{ guildId: 'G', guildTag: 'AB', guildName: null, emblemJson: null, evtcCount: 0, playerCount: 0, characterCount: 0 }, 'AB'],
    [{ guildId: 'G-1', guildTag: null, guildName: null, emblemJson: null, evtcCount: 0, playerCount: 0, characterCount: 0 }, 'G-1'],
    [undefined, 'Unknown guild'],
  ])('guild label %#', (guild, text) => {
    expect(guildLabel(guild)).toBe(text)
  })

  it('links an encounter to its wiki page with blanks as "_" and the rest encoded', () => {
    expect(wikiLink('https://wiki.example/', "Cardinal Adina's Tomb?")).toBe('https://wiki.example/wiki/Cardinal_Adina\'s_Tomb%3F')
    expect(encounterName(131329)).toBe('Vale Guardian')
    expect(encounterName(7)).toBe('Boss 7')
  })
})

describe('paging and keys', () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => i)
  it.each([
    { pages: [], next: undefined },
    { pages: [rows(50)], next: 50 },
    { pages: [rows(49)], next: undefined },
    { pages: [rows(50), rows(50)], next: 100 },
    { pages: [rows(50), rows(0)], next: undefined },
  ])('after pages of $pages.length gives $next', ({ pages, next }) => {
    expect(nextPageOffset(pages)).toBe(next)
  })

  it('sends the first sort entry, 50 rows and the offset; null sorting without a sort list', () => {
    expect(pageParams({ query: 'x' }, [{ id: 'evtcCount', desc: true }, { id: 'account', desc: false }], 100)).toEqual({ query: 'x', sortBy: 'evtcCount', sortDesc: true, limit: PAGE_SIZE, offset: 100 })
    expect(pageParams({}, [], 0)).toEqual({ sortBy: null, sortDesc: null, limit: 50, offset: 0 })
  })

  it('puts "none" in a detail key while nothing is selected', () => {
    expect(summaryKeys.playerDetail(null, 'F')).toEqual(['localSummary', 'playerDetail', 'none', 'F'])
    expect(summaryKeys.bossDetail(131329, 'F')).toEqual(['localSummary', 'bossDetail', 131329, 'F'])
  })
})

describe('emblem art', () => {
  const css = readFileSync(join(__dirname, 'emblems.css'), 'utf8')
  const defined = new Set([...css.matchAll(/(--[\w-]+):/g)].map((m) => m[1]))
  const range = (n: number) => Array.from({ length: n }, (_, i) => i + 1)

  it('has a mask for every background and foreground layer id and a colour for every colour id', () => {
    const missing = [
      ...range(28).map((id) => `--emblem-background-${id}`),
      ...range(313).flatMap((id) => [`--emblem-foreground-${id}-layer-0`, `--emblem-foreground-${id}-layer-1`]),
      ...range(1711).map((id) => `--color-${id}`),
    ].filter((name) => !defined.has(name))
    expect(missing).toEqual([])
    // A layer that names another property names one that exists.
    const refs = [...css.matchAll(/var\((--[\w-]+)\)/g)].map((m) => m[1]).filter((name) => !defined.has(name))
    expect(refs).toEqual([])
  })

  it('writes every colour as six-digit hexadecimal RGB and stays within the size the pages allow', () => {
    const colors = [...css.matchAll(/--color-\d+:([^;]+);/g)].map((m) => m[1])
    expect(colors.filter((c) => !/^#[0-9a-f]{6}$/.test(c))).toEqual([])
    expect(css.length).toBeLessThanOrEqual(120 * 1024)
  })
})
