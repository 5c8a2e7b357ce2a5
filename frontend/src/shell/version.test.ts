import { expect, it } from 'vitest'
import { isOlderVersion } from './version'

it.each([
  ['0.4.2', '0.4.3', true],
  ['0.4.3', '0.4.3', false],
  ['0.4.10', '0.4.3', false],
  ['0.4.3', '0.4.10', true],
  ['0.4', '0.4.0', false],
  ['0.4', '0.4.1', true],
  ['v0.4.3-beta', '0.4.3', false],
  ['x', '0.4.3', true],
  ['1.0.0', '0.9.9', false],
])('%s older than %s: %s', (a, b, older) => {
  expect(isOlderVersion(a, b)).toBe(older)
})
