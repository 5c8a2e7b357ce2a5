import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeIpc } from '../bridge/fakeIpc'
import { MAX_LOG_LINE, REDACTED, formatConsoleArgs, installConsoleForwarding } from './console'
import { callerFromStack } from './log'

describe('formatConsoleArgs', () => {
  const circular: Record<string, unknown> = { a: 1 }
  circular.self = circular
  const error = new Error('boom')
  error.stack = 'Error: boom\n    at here'

  it.each<[string, unknown[], string]>([
    ['placeholder then object', ['Loaded %s', 'logs', { n: 2 }], 'Loaded logs {"n":2}'],
    ['numbers', ['%d of %i at %f', '7.9', 3, '0.5'], '7 of 3 at 0.5'],
    ['percent sign', ['100%% done %s', 'now'], '100% done now'],
    ['too few arguments keep the placeholder', ['%s and %s', 'one'], 'one and %s'],
    ['%o and %j write JSON', ['%o %j', { a: [1] }, 'x'], '{"a":[1]} x'],
    ['plain values joined by blanks', [1, null, undefined, true, 10n], '1 null undefined true 10'],
    ['an error as its stack', ['failed:', error], 'failed: Error: boom\n    at here'],
    ['repeated objects', [circular], '{"a":1,"self":"[Circular]"}'],
    ['no leading text', [{ x: 1 }, 'y'], '{"x":1} y'],
  ])('%s', (_, args, expected) => {
    expect(formatConsoleArgs(args)).toBe(expected)
  })

  it('never writes a secret setting or token to the log', () => {
    const line = formatConsoleArgs([
      'saving',
      { key: 'dpsReportUserToken', value: 'abc123' },
      { apiKey: 'XXXX-YYYY', accessToken: 'tok', name: 'kept' },
    ])
    expect(line).not.toContain('abc123')
    expect(line).not.toContain('XXXX-YYYY')
    expect(line).not.toContain('"tok"')
    expect(line).toContain(REDACTED)
    expect(line).toContain('"name":"kept"')
  })

  it('cuts a huge payload to one bounded line', () => {
    const payload = { events: Array.from({ length: 50_000 }, (_, i) => ({ time: i, value: i * 2 })) }
    const line = formatConsoleArgs(['debug payload', payload])
    expect(line.length).toBeLessThan(MAX_LOG_LINE + 64)
    expect(line.startsWith('debug payload {"events":[{"time":0')).toBe(true)
    expect(line).toMatch(/\[\d+ more characters not logged\]$/)
  })
})

describe('installConsoleForwarding', () => {
  afterEach(() => {
    delete window.__BRENK_IPC__
  })

  it('still prints and sends each level to the core with the placeholder filled', async () => {
    const fake = installFakeIpc({ 'plugin:log|log': () => null })
    const printed: unknown[][] = []
    const target = {
      log: (...a: unknown[]) => printed.push(['log', ...a]),
      debug: (...a: unknown[]) => printed.push(['debug', ...a]),
      info: (...a: unknown[]) => printed.push(['info', ...a]),
      warn: (...a: unknown[]) => printed.push(['warn', ...a]),
      error: (...a: unknown[]) => printed.push(['error', ...a]),
    } as unknown as Console
    installConsoleForwarding(target)
    target.error('Failed %s', 'to load', { code: 5 })
    target.log('trace line')
    await vi.waitFor(() => expect(fake.calls).toHaveLength(2))
    expect(printed[0]).toEqual(['error', 'Failed %s', 'to load', { code: 5 }])
    expect(fake.calls[0].cmd).toBe('plugin:log|log')
    expect(fake.calls[0].args).toMatchObject({ level: 5, message: 'Failed to load {"code":5}', keyValues: {} })
    expect(fake.calls[1].args).toMatchObject({ level: 1, message: 'trace line' })
  })
})

describe('callerFromStack', () => {
  it.each([
    ['WebKit', 'logAt@brenk://localhost/assets/index.js:10:5\nloadTags@brenk://localhost/assets/tags.js:42:17', 'loadTags (brenk://localhost/assets/tags.js:42:17)', 42],
    ['V8', 'Error\n    at logAt (file.js:1:1)\n    at loadTags (http://x/tags.js:42:17)', 'loadTags (http://x/tags.js:42:17)', 42],
  ])('reads the caller from a %s stack', (_, stack, location, line) => {
    expect(callerFromStack(stack, 1)).toMatchObject({ location, line })
  })

  it('gives nothing for a stack it cannot read', () => {
    expect(callerFromStack('no frames here', 1)).toEqual({})
    expect(callerFromStack(undefined, 0)).toEqual({})
  })
})
