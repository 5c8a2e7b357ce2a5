import { describe, expect, it } from 'vitest'
import { INITIAL_ENGINE_STATUS, readEiProgress, readEngineStatus, type EngineStatus } from './engineStore'
import { chipTextColor, summariseTasks } from './backgroundTasks'

const idleEi = { isUpdating: false, message: '', progress: 0 }
const status = (over: Partial<EngineStatus>): EngineStatus => ({ ...INITIAL_ENGINE_STATUS, ...over })

describe('summariseTasks', () => {
  it.each([
    ['stopped', status({}), idleEi, 'Idle', 'warning', null],
    ['running, nothing to do', status({ isRunning: true }), idleEi, 'Ready', 'success', null],
    ['parsing two logs', status({ isRunning: true, processing: 2, activePaths: ['/a/x.zevtc', 'C:\\b\\y.evtc'] }), idleEi, 'Running', 'info', 'x.zevtc (+1 more)'],
    ['a session done', status({ isRunning: true, sessionProcessed: 4, sessionFailed: 1 }), idleEi, 'Ready', 'success', 'Processed this session: 4 (1 failed)'],
    ['parser updating while stopped', status({}), { isUpdating: true, message: '', progress: 0 }, 'Updating EI', 'warning', 'Updating Elite Insights…'],
    ['scanning only', status({ isScanning: true, scanProgress: 12 }), idleEi, 'Running', 'info', null],
  ])('%s', (_, engine, ei, label, tone, line) => {
    const summary = summariseTasks(engine, ei)
    expect([summary.label, summary.tone, summary.line]).toEqual([label, tone, line])
  })

  it('lists the kinds of work in order with their details', () => {
    const summary = summariseTasks(
      status({ isRunning: true, isScanning: true, scanProgress: null, pending: 3, activePaths: ['/l/a.zevtc'], sessionFailed: 2 }),
      { isUpdating: true, message: 'Building', progress: 40 },
    )
    expect(summary.entries).toEqual([
      { title: 'Updating Elite Insights', details: ['Building'] },
      { title: 'Scanning directory', details: ['Scanning for logs'] },
      { title: 'Processing logs', count: 1, details: ['a.zevtc'] },
    ])
    expect(summary.sessionTotals).toBe('Session totals: 0 processed, 2 failed')
    const queued = summariseTasks(status({ isRunning: true, pending: 5, uploadQueued: 1 }), idleEi)
    expect(queued.entries).toEqual([{ title: 'Queued logs', count: 5, details: [] }])
  })
})

describe('event payloads', () => {
  it('keeps the start values for fields of the wrong type', () => {
    expect(readEngineStatus(null)).toEqual(INITIAL_ENGINE_STATUS)
    expect(readEngineStatus({ isRunning: 'yes', pending: '3', activePaths: ['/a', 7], scanProgress: 'x', processing: 2 })).toEqual({
      ...INITIAL_ENGINE_STATUS,
      activePaths: ['/a'],
      processing: 2,
    })
    expect(readEiProgress({ stage: 'complete', message: 'Done', progress: 100 })).toEqual({ isUpdating: false, message: 'Done', progress: 100 })
    expect(readEiProgress({ stage: 'build' })).toEqual({ isUpdating: true, message: '', progress: 0 })
    expect(readEiProgress('junk')).toEqual({ isUpdating: true, message: '', progress: 0 })
  })
})

it.each([
  ['#ffffff', '#111827'],
  ['#c5a369', '#ffffff'],
  ['#F0E68C', '#111827'],
  ['#000000', '#ffffff'],
  ['hsla(40, 44%, 59%, 1)', '#ffffff'],
  ['#fff', '#ffffff'],
])('chip text on %s is %s', (color, text) => {
  expect(chipTextColor(color)).toBe(text)
})
