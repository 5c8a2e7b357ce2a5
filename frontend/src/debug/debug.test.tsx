import { afterEach, describe, expect, it } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { installFakeIpc } from '../bridge/fakeIpc'
import { coreHandlers, renderApp } from '../test/renderApp'
import { decodeDebugId, encodeDebugId, isLocalDebugId, isValidDebugId } from '../shell/debugId'
import { DebugJsonPanel, jsonLines, searchIndex } from './DebugPanels'
import { windowRange } from './fixedWindow'
import { jsonText } from './jsonText'
import { labelLine, matchingIndexes, SearchIndex, TAB_TEXT } from './labels'
import { debugSource, LogDebugExplorer, setParsePause } from './LogDebugExplorer'
import { buildDebugView, debugViewCache, DebugViewCache, type DebugView } from './view'

afterEach(() => {
  cleanup()
  delete window.__BRENK_IPC__
})

describe('debug ids', () => {
  it.each([
    ['/home/anna/logs/20240612-201530.zevtc'],
    ['/home/ünï/Wörld vs Wörld/ß 🐉.zevtc'],
    ['  /padded/path.evtc  '],
  ])('%s round-trips through a local id', (path) => {
    const id = encodeDebugId(path)
    expect(id).toMatch(/^local-[A-Za-z0-9_-]+$/)
    expect(decodeDebugId(id)).toBe(path.trim())
    expect(isLocalDebugId(id)).toBe(true)
    expect(isValidDebugId(id)).toBe(true)
  })

  it.each([
    ['no prefix', encodeDebugId('/home/a/x.zevtc').slice('local-'.length), null],
    ['prefix only', 'local-', null],
    ['broken Base64', 'local-@@@@', null],
    ['one stray character', 'local-A', null],
    ['not UTF-8', 'local-' + btoa('\xff\xfe\xfd').replace(/=+$/, ''), null],
    ['a blank path', 'local-' + btoa('   ').replace(/=+$/, ''), null],
  ])('%s decodes to nothing', (_name, id, path) => {
    expect(decodeDebugId(id)).toBe(path)
    expect(isLocalDebugId(id)).toBe(false)
  })

  it('a blank path has no id; ids pick their command', () => {
    expect(encodeDebugId('  ')).toBe('')
    const local = encodeDebugId('/a/b.zevtc')
    expect(debugSource(local)).toEqual({ key: 'path:/a/b.zevtc', command: 'local_logs_get_debug_by_path', args: { path: '/a/b.zevtc' } })
    const hash = 'A'.repeat(64)
    expect(debugSource(` ${hash} `)).toEqual({ key: `id:${hash}`, command: 'local_logs_get_debug_by_id', args: { id: hash } })
  })
})

const payload = {
  path: '/logs/x.zevtc',
  hash: 'ab',
  eiJsonPath: '',
  evtcParseRaw: {
    agents: [{ id: 1, name: ['Anna', 'anna.1234', ':1'], profession: 1, is_elite: 27 }, 'not an object', { id: 2, name: 'bad' }],
    skills: [{ id: 5, name: 'Fireball' }, { id: 6 }],
    events: [{ time: 10, src_agent: 1, dst_agent: 2, value: 7, buff_dmg: 0, skill_id: 5, is_statechange: 0 }],
  },
  evtcParseTransformed: {
    events: [
      { kind: 'Strike', time: 1, skill_id: 5, strike: 'Crit', total_damage: 900, source: { id: 1 }, target: { id: 2 }, target_downed: true },
      { kind: 'BuffApply', time: 2, skill_id: 740, source: { id: 1 }, target: { id: 2 }, apply: { duration: 3000 } },
      { kind: 'BuffRemove', time: 3, skill_id: 740, source: { id: 1 }, target: { id: 2 }, removed_duration: 1200 },
      { kind: 'BuffDamage', time: 4, skill_id: 737, damage: 55, source: { id: 1 }, target: { id: 2 } },
      { kind: 'BuffInitial', time: 0, skill_id: 1122, source: { id: 1 }, target: { id: 1 }, apply: { new_duration: 9000 } },
      { kind: 'EffectAgentRemove', time: 5 },
      { kind: 'BreakbarPercent', time: 6, agent: { id: 3, instance_id: 44 }, health: 0.456 },
      { kind: 'EffectGroundCreate', time: 7, location: { x: 1.25, y: -2, z: 3.04 } },
      { kind: 'SquadMarker', time: 8, marker: { Unknown: 12 } },
      { kind: 'AgentMarker', time: 9, agent: { id: 3, instance_id: 44 }, marker: 'Arrow' },
      { kind: 'MissileCreate', time: 10, skill_id: 5, tracking_id: 77, source: { id: 1 } },
      { kind: 'Position', time: 11, agent: { id: 3, instance_id: 44, master_instance_id: 2 }, position: { x: 1, y: 2, z: 3 } },
      { kind: 'Velocity', time: 12, agent: { id: 3, instance_id: 44 } },
      { kind: 'ChangeDead', time: 13, agent: { id: 3, instance_id: 44 } },
      { kind: 'SkillInfo', time: 0, skill_id: 5, recharge: 4.5, range0: 0, range1: 1200.4 },
      { kind: 'ArcBuild', build: '20240612' },
      17,
    ],
  },
  eliteInsightsJson: null,
}

describe('buildDebugView', () => {
  const view = buildDebugView(payload)
  it('sorts transformed events into their tabs in payload order, objects only', () => {
    const kinds = (tab: keyof DebugView['tabs']) => view.tabs[tab].map((e) => e.kind)
    expect(view.tabs.agents).toHaveLength(2)
    expect(kinds('strikes')).toEqual(['Strike'])
    expect(kinds('buffs')).toEqual(['BuffApply', 'BuffRemove', 'BuffDamage', 'BuffInitial'])
    expect(kinds('effects')).toEqual(['EffectGroundCreate'])
    expect(kinds('positions')).toEqual(['Position', 'Velocity'])
    expect(kinds('metadata')).toEqual(['SkillInfo', 'ArcBuild'])
    expect(Object.values(view.tabs).flat().some((e) => e.kind === 'EffectAgentRemove')).toBe(false)
    expect(view.summary).toEqual({ path: '/logs/x.zevtc', eliteInsightsAvailable: false })
  })

  it('gives empty tabs for a payload without transformed events', () => {
    const bare = buildDebugView({ path: 'p', evtcParseRaw: {}, eiJsonPath: '/c/x.json.gz' })
    expect(Object.values(bare.tabs).every((list) => list.length === 0)).toBe(true)
    expect(bare.summary.eliteInsightsAvailable).toBe(true)
  })

  it.each([
    ['agents', 0, '1. Anna | anna.1234 | :1', 'id=1 profession=1 elite=27'],
    ['agents', 1, '2. Unnamed', 'id=2 profession=n/a elite=n/a'],
    ['skills', 1, '2. Unnamed skill', 'id=6'],
    ['events', 0, '1. t=10 skill=5 state=0', 'src=1 dst=2 value=7 buff_dmg=0'],
    ['strikes', 0, '1. t=1 skill=5 [Crit] dmg=900', 'src=1 tgt=2 shield=0 downed=yes'],
    ['buffs', 0, '1. [BuffApply] t=2 skill=740', 'src=1 tgt=2 dur=3000'],
    ['buffs', 1, '2. [BuffRemove] t=3 skill=740', 'src=1 tgt=2 removed_dur=1200'],
    ['buffs', 2, '3. [BuffDamage] t=4 skill=737 dmg=55', 'src=1 tgt=2'],
    ['buffs', 3, '4. [BuffInitial] t=0 skill=1122', 'src=1 tgt=1 dur=9000'],
    ['breakbar', 0, '1. [BreakbarPercent] t=6 agent=3 hp=45.6%', 'instance=44'],
    ['effects', 0, '1. [EffectGroundCreate] t=7', 'pos=(1.3, -2.0, 3.0)'],
    ['markers', 0, '1. [SquadMarker] t=8 marker=Unknown(12)', 'pos=n/a'],
    ['markers', 1, '2. [AgentMarker] t=9 agent=3 marker=Arrow cmd=0', 'instance=44'],
    ['missiles', 0, '1. [MissileCreate] t=10 skill=5 track=77', 'src=1'],
    ['positions', 0, '1. [Position] t=11 agent=3 pos=(1.0, 2.0, 3.0)', 'instance=44 master=2'],
    ['positions', 1, '2. [Velocity] t=12 agent=3 pos=(n/a)', 'instance=44 master=0'],
    ['status', 0, '1. [ChangeDead] t=13 agent=3', 'instance=44 master=0'],
    ['metadata', 0, '1. [SkillInfo] skill=5 recharge=4.50s', 'range=[0, 1200]'],
    ['metadata', 1, '2. [ArcBuild] build=20240612', ''],
  ] as const)('%s item %i reads "%s" / "%s"', (tab, index, label, summary) => {
    const item = view.tabs[tab][index]
    expect(labelLine(tab, item, index)).toBe(label)
    expect(TAB_TEXT[tab].summary(item)).toBe(summary)
  })

  it('searches label and summary in any case, keeping positions in the full list', () => {
    expect(matchingIndexes('buffs', view.tabs.buffs, '  buffapply ')).toEqual([0])
    expect(matchingIndexes('buffs', view.tabs.buffs, 'TGT=1')).toEqual([3])
    expect(matchingIndexes('buffs', view.tabs.buffs, 'SRC=1')).toEqual([0, 1, 2, 3])
    expect(matchingIndexes('buffs', view.tabs.buffs, 'removed_dur')).toEqual([1])
    expect(matchingIndexes('buffs', view.tabs.buffs, '')).toEqual([0, 1, 2, 3])
  })

  // The literal form: each item's lower-cased "n. label summary" text tested on its own.
  const literal = (tab: 'agents' | 'events', items: Array<Record<string, unknown>>, needle: string) =>
    items.flatMap((item, i) => (`${i + 1}. ${TAB_TEXT[tab].label(item)} ${TAB_TEXT[tab].summary(item)}`.toLowerCase().includes(needle) ? [i] : []))
  const agents = [
    { id: 1, name: ['İlker', 'x\u0000y'], profession: 3 },
    { id: 12, name: ['Anna'], profession: 1 },
    { id: 2, name: ['ab'], profession: 9 },
    { id: 3, name: ['cd'], profession: 9 },
    { id: 112, name: ['Ünal'], profession: 1 },
  ]
  const events = Array.from({ length: 25 }, (_, i) => ({ time: i * 7, skill_id: 9000 + (i % 4), src_agent: 1000 + (i % 3), dst_agent: 2000 + i, value: i * 11 }))
  it.each([
    ['agents', agents, ['1', '12', 'i̇lker', 'ilker', 'x\u0000y', '\u0000', 'ab cd', 'b', 'ünal', 'profession=9', '2. ', 'elite=n/a', 'nothing']],
    ['events', events, ['9001', 'src=1002', 'value=0 ', '21', '5.', 'buff_dmg=n/a', '7', 'dst=2024']],
  ] as const)('the %s search index finds what the literal per-item test finds, made in any steps', (tab, items, needles) => {
    for (const step of [1, 2, 7, 1000]) {
      const index = new SearchIndex(tab, items)
      expect(index.step(step)).toBe(step >= items.length)
      for (const needle of needles) expect(index.matches(needle), `${needle} after steps of ${step}`).toEqual(literal(tab, items, needle))
      expect(index.complete).toBe(true)
    }
  })
})

describe('debugViewCache', () => {
  const view = buildDebugView({})
  it('serves an entry for an hour, then drops it', () => {
    let now = 0
    const cache = new DebugViewCache(() => now)
    cache.set('path:a', view)
    now = 3_599_999
    expect(cache.get('path:a')).toBe(view)
    now = 3_600_000
    expect(cache.get('path:a')).toBeNull()
  })

  it('drops expired entries on every store and keeps the three most recently used', () => {
    let now = 0
    const cache = new DebugViewCache(() => now)
    cache.set('a', view)
    cache.set('b', view)
    now = 3_600_001
    cache.set('c', view)
    expect(cache.keys()).toEqual(['c'])
    cache.set('d', view)
    cache.set('e', view)
    cache.get('c')
    cache.set('f', view)
    expect(cache.keys()).toEqual(['e', 'c', 'f'])
  })
})

describe('the explorer page', () => {
  const id = encodeDebugId('/logs/x.zevtc')

  it('loads once per log within the hour, lists a tab with counts and search, and Refresh reselects the first item', async () => {
    const fake = installFakeIpc({ local_logs_get_debug_by_path: () => payload })
    const { unmount } = render(<LogDebugExplorer id={id} inDebugWindow />)
    await screen.findByText('Log Debug Explorer')
    expect(screen.queryByText('Back')).toBeNull()
    fireEvent.click(screen.getByRole('tab', { name: 'Buffs' }))
    expect(screen.getByTestId('debug-count').textContent).toBe('4')
    expect(screen.getByText('Selected Buff')).toBeTruthy()
    fireEvent.change(screen.getByPlaceholderText(TAB_TEXT.buffs.placeholder), { target: { value: 'nothing-like-this' } })
    expect(screen.getByText('No matches for current filter.')).toBeTruthy()
    expect(screen.getByTestId('debug-count').textContent).toBe('0 / 4 total')
    fireEvent.click(screen.getByRole('tab', { name: 'Status' }))
    expect(screen.getByText('Status Changes')).toBeTruthy()
    fireEvent.click(screen.getByRole('tab', { name: 'Markers' }))
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh Debug Data' })))
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === 'local_logs_get_debug_by_path')).toHaveLength(2))
    unmount()
    render(<LogDebugExplorer id={id} inDebugWindow />)
    await screen.findByText('Log Debug Explorer')
    expect(fake.calls.filter((c) => c.cmd === 'local_logs_get_debug_by_path')).toHaveLength(2)
  })

  it('shows the core refusal of an oversized payload as the error, with a way back', async () => {
    const text = 'Debug payload of 412 MB exceeds the limit of 256 MB; open the log in the parser report instead'
    await renderApp(`#/logs/debug/${'F'.repeat(64)}`, coreHandlers({ local_logs_get_debug_by_id: () => {
      throw text
    } }))
    expect((await screen.findByRole('alert')).textContent).toBe(text)
    expect(screen.getByText('Back to Logs')).toBeTruthy()
  })

  it("makes the events' search index while the page idles, though another tab was chosen at once", async () => {
    const path = '/logs/index.zevtc'
    installFakeIpc({ local_logs_get_debug_by_path: () => ({ ...payload, path }) })
    const explorer = encodeDebugId(path)
    render(<LogDebugExplorer id={explorer} inDebugWindow />)
    await screen.findByText('Log Debug Explorer')
    fireEvent.click(screen.getByRole('tab', { name: 'Buffs' }))
    const events = debugViewCache.get(debugSource(explorer).key)!.tabs.events
    await waitFor(() => expect(searchIndex('events', events).complete).toBe(true))
  })

  it('writes the stored JSON once, while the page idles after the first tab shows, and draws it on each visit', async () => {
    let writes = 0
    const stored = { toJSON: () => (writes++, { fightName: 'Vale Guardian', players: [{ name: 'Anna' }] }) }
    installFakeIpc({ local_logs_get_debug_by_path: () => ({ ...payload, path: '/logs/ei.zevtc', eliteInsightsJson: stored }) })
    render(<LogDebugExplorer id={encodeDebugId('/logs/ei.zevtc')} inDebugWindow />)
    await screen.findByText('Log Debug Explorer')
    await waitFor(() => expect(jsonText(stored).complete).toBe(true))
    expect(writes).toBe(1)
    for (let visit = 0; visit < 2; visit++) {
      fireEvent.click(screen.getByRole('tab', { name: 'Elite Insights JSON' }))
      expect(screen.getByText('"fightName": "Vale Guardian",')).toBeTruthy()
      expect(screen.getByText('"name": "Anna"')).toBeTruthy()
      fireEvent.click(screen.getByRole('tab', { name: 'Events' }))
    }
    expect(writes).toBe(1)
  })

  it('Parse Now queues while the engine runs, then loads again', async () => {
    setParsePause(async () => {})
    let runs = 0
    const fake = installFakeIpc({
      local_logs_get_debug_by_path: () => ({ ...payload, path: '/logs/parse-me.zevtc', eliteInsightsJson: runs++ > 0 ? { fightName: 'VG' } : null }),
      engine_get_status: () => ({ isRunning: true }),
      engine_queue_file: () => null,
    })
    render(<LogDebugExplorer id={encodeDebugId('/logs/parse-me.zevtc')} inDebugWindow />)
    fireEvent.click(await screen.findByRole('tab', { name: 'Elite Insights JSON' }))
    expect(screen.getByText('No JSON payload available.')).toBeTruthy()
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Parse Now' })))
    await waitFor(() => expect(fake.calls.map((c) => c.cmd)).toContain('engine_queue_file'))
    expect(fake.calls.find((c) => c.cmd === 'engine_queue_file')!.args).toEqual({ path: '/logs/parse-me.zevtc', upload: false })
    await waitFor(() => expect(screen.queryByText('No JSON payload available.')).toBeNull())
  })
})

it.each([
  // count, row px, overscan, scroll top, view height → drawn rows
  [0, 56, 14, 0, 400, [0, 0]],
  [200000, 56, 14, 0, 0, [0, 14]],
  [200000, 56, 14, 0, 400, [0, 22]],
  [200000, 56, 14, 56 * 1000 + 10, 400, [986, 1022]],
  [30, 22, 24, 600, 440, [3, 30]],
  [5, 56, 14, 5000, 400, [5, 5]],
] as const)('draws rows of %i equal rows (%i px, overscan %i) scrolled to %i in %i px', (count, px, overscan, top, height, range) => {
  expect(windowRange(count, px, overscan, top, height)).toEqual(range)
})

it('writes stored JSON two-space indented, one line per row, or one line when it cannot', () => {
  expect(jsonLines({ a: [1] })).toEqual(['{', '  "a": [', '    1', '  ]', '}'])
  const loop: Record<string, unknown> = {}
  loop.self = loop
  expect(jsonLines(loop)).toEqual(['<failed to stringify JSON payload>'])
  expect(jsonLines(null)).toEqual([])
  render(<DebugJsonPanel eiJson={null} available={false} parsing canParse onParse={() => {}} />)
  expect((screen.getByRole('button', { name: 'Parsing…' }) as HTMLButtonElement).disabled).toBe(true)
})
