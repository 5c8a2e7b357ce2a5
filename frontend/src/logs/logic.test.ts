import { describe, expect, it } from 'vitest'
import { patchForLog, type PatchRow } from '../patches/patches'
import { detailLine, fightName, formatDuration, healthText, safeLink, searchSuggestions, statusBadge, SuggestionIndex } from './format'
import { chunks, GroupMatchTracker, nextOffset, reloadRange, RowCache, SingleFlight, uniqueRows, type MatchResult } from './listLogic'
import { runPool } from './pool'
import { inlineActions, menuActions, rowActionRules } from './rowActions'
import { log } from './testRows'
import type { GroupMatchEntry, LocalLogsPage, StoredLocalLog, StoredLocalLogPlayer } from './types'


describe('formatting', () => {
  it.each([
    [83_456, '1:23.456'],
    [3_600_000, '60:00.000'],
    [999, '0:00.999'],
    [61_005, '1:01.005'],
    [0, '—'],
    [null, '—'],
  ])('formatDuration(%s) is %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text)
  })

  it.each([
    [{ logId: 131329, durationMs: 83_456, success: true }, 'Vale Guardian (1:23.456) S: https://dps.report/x'],
    [{ path: '/a/b/20240612.zevtc', durationMs: 0, success: false }, '20240612.zevtc (?:??.???) F: https://dps.report/x'],
    [{ path: '', success: null }, 'Unknown (?:??.???) F: https://dps.report/x'],
  ])('detail line of %o', (fields, text) => {
    expect(detailLine(log(fields), 'https://dps.report/x')).toBe(text)
  })

  it('names a fight by encounter, else the file name on this system, else the path', () => {
    expect(fightName(log({ logId: 131330 }))).toBe('Gorseval')
    expect(fightName(log({ path: '/x/y/z.zevtc' }), false)).toBe('z.zevtc')
    expect(fightName(log({ path: 'C:\\logs\\w.zevtc' }), true)).toBe('w.zevtc')
    expect(fightName(log({ path: '/x/y/' }), false)).toBe('/x/y/')
  })

  it.each([
    ['failed', 'Failed', 'error'],
    ['server_only', 'Server Only', 'info'],
    ['upload_queued', 'Upload Queued', 'info'],
    ['weird_state', 'weird_state', 'default'],
  ])('status %s shows %s (%s)', (status, label, variant) => {
    expect(statusBadge(status)).toEqual({ label, variant })
  })

  it('shows failed health with two decimals, nothing for 0 or none', () => {
    expect([healthText(12.5), healthText(0), healthText(null), healthText(Number.NaN)]).toEqual(['12.50%', null, null, null])
  })

  it('offers only http(s) report links', () => {
    expect([safeLink('https://dps.report/a'), safeLink('javascript:alert(1)'), safeLink('file:///etc/passwd'), safeLink('nope')]).toEqual([
      'https://dps.report/a', null, null, null,
    ])
  })

  it('suggests every text once, first form kept, in locale order', () => {
    const rows = [
      log({ playerSearchItems: [' Zed.1234 ', ''], players: [{ account: 'zed.1234', characterName: 'Ann', professionId: 1, subgroup: 1, hasCommanderTag: false, dps: 1, guildId: null, guildTag: null }] }),
      log({ players: [{ account: 'bob.5678', characterName: 'ann', professionId: 1, subgroup: 1, hasCommanderTag: false, dps: 1, guildId: null, guildTag: null }] }),
    ]
    expect(searchSuggestions(rows).map((s) => s.value)).toEqual(['Ann', 'bob.5678', 'Zed.1234'])
  })

  it('keeps the suggestions of a growing list equal to a full read, and the same answer when a page brings nothing new', () => {
    const player = (account: string, characterName: string): StoredLocalLogPlayer =>
      ({ account, characterName, professionId: 1, subgroup: 1, hasCommanderTag: false, dps: 1, guildId: null, guildTag: null })
    // Names repeat across pages, in other cases and with accents, so merges meet ties and known texts.
    const names = ['Ann', 'ann', 'Émile', 'emile', 'bob.5678', 'Zed.1234', 'Ánn', 'carl', 'Carl', 'dora']
    const rows: StoredLocalLog[] = Array.from({ length: 60 }, (_, i) =>
      log({ path: `/l/${i}.zevtc`, playerSearchItems: [names[(i * 3) % names.length]], players: [player(names[i % names.length], `${names[(i * 7) % names.length]} ${i % 4}`)] }))
    const index = new SuggestionIndex()
    for (const size of [10, 20, 35, 60]) expect(index.update(rows.slice(0, size))).toEqual(searchSuggestions(rows.slice(0, size)))
    const known = index.update(rows)
    // A page of known texts only: the same answer, so the filter bar is not drawn again.
    expect(index.update([...rows, log({ path: '/l/x.zevtc', players: [player('ANN', 'dora 1')] })])).toBe(known)
    // A list that is not the old one grown (a refresh, a new filter) is read whole.
    const other = [rows[5], rows[1]]
    expect(index.update(other)).toEqual(searchSuggestions(other))
    expect(index.update([...other, rows[40]])).toEqual(searchSuggestions([...other, rows[40]]))
  })
})

describe('patchForLog', () => {
  const era = (patchId: number, fromDate: number, untilDate: number, minGameBuild: number, disabled = false): PatchRow => ({
    patchId, wingmanId: null, name: `P${patchId}`, fromDate, untilDate, minGameBuild, notesUrl: null, description: null, disabled,
  })
  const eras = [era(1, 100, 200, 10), era(2, 200, 300, 20), era(3, 300, 400, 20), era(4, 400, 500, 0), era(5, 450, 500, 0, true)]
  it.each([
    ['build picks the highest minimum at or below it, start chooses among ties', 25, 350, 3],
    ['build with a start outside every candidate: the last candidate', 25, 50, 3],
    ['build without a start: the last candidate', 25, null, 3],
    ['build below every minimum: by start', 5, 150, 1],
    ['no build: the last enabled era holding the start', 0, 460, 4],
    ['no build, start in no era', null, 900, null],
    ['no build, no start', null, null, null],
  ])('%s', (_name, build, start, expected) => {
    expect(patchForLog(eras, build, start)?.patchId ?? null).toBe(expected)
  })
})

describe('row actions', () => {
  const cases: Array<[string, Partial<StoredLocalLog>, string[], string[], string[]]> = [
    ['discovered', { status: 'discovered' }, ['parse', 'upload'], ['menuTag', 'menuOpenHtmlParse', 'menuParse', 'menuDebug', 'menuUpload', 'menuShowInFolder', 'menuDelete'], []],
    ['parsed without report', { status: 'parsed' }, ['openReport', 'upload'], ['menuTag', 'menuOpenHtmlParse', 'menuParse', 'menuDebug', 'menuUpload', 'menuShowInFolder', 'menuDelete'], []],
    ['failed with a report', { status: 'failed', htmlPath: '/h.html' }, ['openReport', 'upload'], ['menuOpenHtml', 'menuTag', 'menuParse', 'menuDebug', 'menuUpload', 'menuShowInFolder', 'menuDelete'], []],
    [
      'uploaded with link and hash',
      { status: 'uploaded', hash: 'ab', dpsReportUrl: 'https://dps.report/a', htmlPath: '/h.html', isUploaded: true },
      ['openLink', 'copyLinkDetails'],
      ['menuOpenHtml', 'menuTag', 'menuParse', 'menuDebug', 'menuShowInFolder', 'menuDelete'],
      ['dpsOpen', 'dpsCopy', 'dpsCopyDetails'],
    ],
    ['server only with link', { status: 'server_only', hash: 'ab', dpsReportUrl: 'https://dps.report/a' }, ['openLink', 'copyLinkDetails'], ['menuTag'], ['dpsOpen', 'dpsCopy', 'dpsCopyDetails']],
    ['server only without link', { status: 'server_only', hash: 'ab' }, ['openLink', 'upload'], ['menuTag', 'menuUpload'], ['dpsCopy', 'dpsCopyDetails']],
    ['server only without hash', { status: 'server_only' }, ['upload'], ['menuTag', 'menuUpload'], ['dpsCopy', 'dpsCopyDetails']],
  ]
  it.each(cases)('%s', (_name, fields, inline, main, dps) => {
    const rules = rowActionRules(log(fields))
    expect(inlineActions(rules)).toEqual(inline)
    expect(menuActions(rules)).toEqual({ main, dpsReport: dps })
  })
})

// A core of `n` logs, newest first; `insertAfter` reads put new logs on top.
function fakeCore(n: number) {
  let logs = Array.from({ length: n }, (_, i) => log({ path: `/l/${String(i).padStart(5, '0')}.zevtc` }))
  const reads: Array<[number, number]> = []
  return {
    reads,
    add: (path: string) => (logs = [log({ path }), ...logs]),
    fetch: async (offset: number, limit: number): Promise<LocalLogsPage> => {
      reads.push([offset, limit])
      return { logs: logs.slice(offset, offset + limit), total: logs.length }
    },
  }
}

describe('list paging and refresh', () => {
  it('pages 250 logs as 100, 200, 250 and asks for no fourth page', async () => {
    const core = fakeCore(250)
    const pages: LocalLogsPage[] = []
    const seen: number[] = []
    for (let offset = nextOffset(pages); offset !== undefined; offset = nextOffset(pages)) {
      pages.push(await core.fetch(offset, 100))
      seen.push(uniqueRows(pages).length)
    }
    expect(seen).toEqual([100, 200, 250])
    expect(core.reads).toEqual([[0, 100], [100, 100], [200, 100]])
  })

  it('re-reads the loaded range in large chunks, giving the rows of a page-by-page refetch', async () => {
    for (const loaded of [100, 250, 2_100]) {
      const core = fakeCore(3_000)
      const literal: LocalLogsPage[] = []
      for (let offset = 0; offset < loaded; offset += 100) literal.push(await core.fetch(offset, 100))
      core.reads.length = 0
      const { pages } = await reloadRange(loaded, core.fetch, 1_000)
      expect(uniqueRows(pages)).toEqual(uniqueRows(literal))
      expect(core.reads.length).toBe(Math.ceil(loaded / 1_000))
    }
  })

  it('stops re-reading when the list got shorter', async () => {
    const core = fakeCore(150)
    const { pages } = await reloadRange(2_000, core.fetch, 100)
    expect(uniqueRows(pages)).toHaveLength(150)
    expect(core.reads).toEqual([[0, 100], [100, 100]])
  })

  it('lists a path once when a log arrives between two page reads', async () => {
    const core = fakeCore(150)
    const first = await core.fetch(0, 100)
    core.add('/l/new.zevtc')
    const second = await core.fetch(100, 100)
    const rows = uniqueRows([first, second])
    expect(new Set(rows.map((r) => r.path)).size).toBe(rows.length)
    expect(rows).toHaveLength(150)
  })

  it('runs one reload at a time; requests during a run give one more run', async () => {
    let runs = 0
    let release!: () => void
    const flight = new SingleFlight(async () => {
      runs += 1
      await new Promise<void>((resolve) => (release = resolve))
    })
    const first = flight.request()
    for (let i = 0; i < 50; i++) void flight.request()
    release()
    await new Promise((r) => setTimeout(r, 0))
    release()
    await first
    expect(runs).toBe(2)
  })
})

describe('group matches', () => {
  // The core's answer: every path whose name has a digit 7 matches group 1.
  const answerFor = (paths: readonly string[]): MatchResult[] =>
    paths.filter((p) => p.includes('7')).map((path) => ({ path, groups: [{ groupId: 1, name: 'G', color: null, label: 'G', groupType: 'roster' }] }))

  it('asks for new or re-parsed rows only and merges to the map of one full call', () => {
    const tracker = new GroupMatchTracker()
    const rows: StoredLocalLog[] = []
    const asked: string[][] = []
    for (let page = 0; page < 5; page++) {
      for (let i = 0; i < 100; i++) rows.push(log({ path: `/l/${page}-${i}.zevtc`, status: 'parsed' }))
      const pending = tracker.pending(rows)
      asked.push(pending)
      tracker.apply(rows, pending, answerFor(pending))
      const literal = new Map(answerFor(rows.map((r) => r.path)).map((m) => [m.path, m.groups]))
      expect(tracker.map).toEqual(literal)
    }
    expect(asked.map((a) => a.length)).toEqual([100, 100, 100, 100, 100])
    rows[3] = { ...rows[3], status: 'uploaded' }
    expect(tracker.pending(rows)).toEqual([rows[3].path])
    tracker.reset()
    expect(tracker.pending(rows)).toHaveLength(500)
    expect(chunks(rows, 200).map((c) => c.length)).toEqual([200, 200, 100])
  })

  it('drops a match the core no longer gives for an asked path', () => {
    const tracker = new GroupMatchTracker()
    const rows = [log({ path: '/l/7.zevtc' })]
    tracker.apply(rows, ['/l/7.zevtc'], answerFor(['/l/7.zevtc']))
    tracker.apply(rows, ['/l/7.zevtc'], [])
    expect(tracker.map.size).toBe(0)
  })
})

describe('table rows', () => {
  const group = (groupId: number): GroupMatchEntry => ({ groupId, name: `G${groupId}`, color: null, label: `G${groupId}`, groupType: 'roster' })
  const withTag = (l: StoredLocalLog, tags: Map<string, string>) => ({ ...l, recordedBy: tags.get('me') ?? null })

  it('equal the literal rows, and keep a row object while its log, tags and matches stay', () => {
    const cache = new RowCache(withTag)
    const tags = new Map([['me', 'TAG']])
    const logs = Array.from({ length: 6 }, (_, i) => log({ path: `/l/${i}.zevtc` }))
    const matches = new Map([[logs[1].path, [group(1)]]])
    const literal = (ls: StoredLocalLog[], t: Map<string, string>, m: Map<string, GroupMatchEntry[]>) =>
      ls.map((l) => ({ ...withTag(l, t), matchedGroups: m.get(l.path) ?? [] }))

    const first = cache.rows(logs.slice(0, 3), tags, matches)
    expect(first).toEqual(literal(logs.slice(0, 3), tags, matches))
    // A page appended: the rows already drawn are the same objects.
    const grown = cache.rows(logs, tags, matches)
    expect(grown).toEqual(literal(logs, tags, matches))
    expect(grown.slice(0, 3).every((row, i) => row === first[i])).toBe(true)
    // A match answer for one path: only its row is new.
    matches.set(logs[4].path, [group(2)])
    const matched = cache.rows(logs, tags, matches)
    expect(matched).toEqual(literal(logs, tags, matches))
    expect(matched.map((row, i) => row === grown[i])).toEqual([true, true, true, true, false, true])
    // New guild tags, or a reloaded log object: new rows.
    const retagged = cache.rows(logs, new Map([['me', 'NEW']]), matches)
    expect(retagged.map((r) => r.recordedBy)).toEqual(Array(6).fill('NEW'))
    const reloaded = { ...logs[0], status: 'uploaded' }
    expect(cache.rows([reloaded], tags, matches)[0]).toEqual({ ...reloaded, recordedBy: 'TAG', matchedGroups: [] })
  })
})

describe('runPool', () => {
  it('keeps at most the limit in flight, tries every item despite failures', async () => {
    let inFlight = 0
    let most = 0
    const done: number[] = []
    await runPool(Array.from({ length: 40 }, (_, i) => i), 8, async (i) => {
      inFlight += 1
      most = Math.max(most, inFlight)
      await new Promise((r) => setTimeout(r, 1))
      inFlight -= 1
      if (i % 5 === 0) throw new Error('one fails')
      done.push(i)
    })
    expect(most).toBe(8)
    expect(done).toHaveLength(32)
  })
})
