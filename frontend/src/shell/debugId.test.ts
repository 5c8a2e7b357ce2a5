import { expect, it } from 'vitest'
import { isValidDebugId } from './debugId'

const local = (path: string) =>
  'local-' + btoa(String.fromCharCode(...new TextEncoder().encode(path))).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')

it.each([
  [local('/home/a/logs/20240612-201530.zevtc'), true],
  [local('/home/ü/ß.zevtc'), true],
  ['local-', false],
  [local('   '), false],
  ['local-@@@', false],
  ['A'.repeat(64), true],
  ['0123456789abcdef', true],
  ['0123456789abcde', false],
  ['a'.repeat(65), false],
  ['Ab_cd-9XyZ', true],
  ['Ab_cd-9Xy', false],
  ['  Ab_cd-9XyZ  ', true],
  ['4f2a', false],
  ['abc def gh', false],
])('%s accepted: %s', (id, accepted) => {
  expect(isValidDebugId(id)).toBe(accepted)
})
