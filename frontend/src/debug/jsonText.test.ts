import { describe, expect, it } from 'vitest'
import { JsonText, jsonText } from './jsonText'

const fn = () => 1
const cyclic: Record<string, unknown> = { a: 1 }
cyclic.self = { back: cyclic }

// Values of the kinds a stored JSON holds, and the odd ones JSON.stringify
// also has rules for (toJSON, boxed primitives, members it leaves out).
const VALUES: Array<[string, unknown]> = [
  ['a scalar', 42],
  ['a string with a line break, quotes and non-ASCII text', 'Nika "the\nfast" Ælfric ☃'],
  ['empty containers, alone and nested', { a: {}, b: [], c: [[], {}, [[]]] }],
  ['a parser output', { fightName: 'Vale Guardian', durationMS: 123456.5, success: true, players: [
    { name: 'Anna', account: 'anna.1234', dpsAll: [{ dps: 12000, damage: -0 }], rotation: [{ id: 5, skills: [{ castTime: 0 }, { castTime: 1e21 }] }] },
    { name: null, account: 'b.5678', dpsAll: [], rotation: [] },
  ], mechanics: [] }],
  ['members JSON leaves out or writes as null', { gone: undefined, call: fn, list: [undefined, fn, 1], only: { gone: undefined } }],
  ['toJSON and boxed primitives', { when: new Date(0), boxed: [new Number(3), new String('s'), new Boolean(false)], own: { toJSON: (key: string) => `key ${key}` } }],
  ['a deep array', [[[[[['deep']]]]]]],
]

describe('JsonText', () => {
  it.each(VALUES)('writes %s as JSON.stringify(value, null, 2) does, line by line, in any steps', (_, value) => {
    const expected = (JSON.stringify(value, null, 2) as string).split('\n')
    for (const step of [1, 2, 7, 1000]) {
      const text = new JsonText(value)
      let steps = 0
      while (!text.step(step)) steps++
      expect(steps).toBeGreaterThanOrEqual(step === 1 ? expected.length - 2 : 0)
      expect(Array.from({ length: text.count }, (_, i) => text.line(i))).toEqual(expected)
    }
    // Reading a line finishes an unfinished text.
    const unread = new JsonText(value)
    unread.step(1)
    expect(unread.line(expected.length - 1)).toBe(expected[expected.length - 1])
    expect(unread.count).toBe(expected.length)
  })

  it.each([
    ['nothing stored', null, []],
    ['an undefined value', undefined, []],
    ['a cycle', cyclic, ['<failed to stringify JSON payload>']],
    ['a bigint', { n: 1n }, ['<failed to stringify JSON payload>']],
    ['a function', fn, ['<failed to stringify JSON payload>']],
  ] as const)('gives for %s the lines it must', (_, value, lines) => {
    const text = new JsonText(value)
    text.step(1)
    expect(Array.from({ length: text.count }, (_, i) => text.line(i))).toEqual(lines)
  })

  it('keeps one text per stored object, so it is written once', () => {
    const stored = { fightName: 'VG' }
    expect(jsonText(stored)).toBe(jsonText(stored))
    expect(jsonText({ fightName: 'VG' })).not.toBe(jsonText(stored))
  })
})
