import { describe, expect, it } from 'vitest'
import { addDirectories, counted, customTooShortValue, directoriesReady, formatBytes, lastPathComponent, readThreads, refreshCooldownMinutes } from './format'

describe('byte formatter', () => {
  it.each([
    [0, '0 B'],
    [Number.NaN, ''],
    ['12', ''],
    [null, ''],
    [512, '512 byte'],
    [1023, '1,020 byte'],
    [1024, '1 kB'],
    [1536, '1.5 kB'],
    [1024 * 1024 * 5.25, '5.25 MB'],
    [1024 ** 3 * 123.456, '123 GB'],
    [1024 ** 4 * 2, '2 TB'],
    [1024 ** 5 * 3, '3 PB'],
    [1024 ** 6 * 2, '2,050 PB'],
    [-2048, '-2 kB'],
  ])('%s bytes read %j in English', (bytes, text) => {
    expect(formatBytes(bytes, 'en-US')).toBe(text)
  })

  it('writes the number in the locale', () => {
    expect(formatBytes(1536, 'de-DE')).toBe('1,5 kB')
  })
})

describe('read-as rules of stored values', () => {
  it.each([
    [40, 16, 16],
    [0, 16, 1],
    [-3, 16, 1],
    [6, 16, 6],
    [null, 16, 2],
    ['8', 16, 2],
    [Number.POSITIVE_INFINITY, 16, 2],
    [4, 1, 1],
  ])('threads %j with maximum %d shows %d', (stored, max, shown) => {
    expect(readThreads(stored, max)).toBe(shown)
  })

  it.each([
    [-5, 0],
    [2249.6, 2250],
    [2249.4, 2249],
    [0, 0],
    [Number.NaN, 0],
  ])('custom too short typed %d stores %d', (typed, stored) => {
    expect(customTooShortValue(typed)).toBe(stored)
  })

  it.each([
    [['/logs'], '/cache', true],
    [['/logs'], '   ', false],
    [[], '/cache', false],
    ['/logs', '/cache', false],
    [['/logs'], null, false],
  ])('scan %j and cache %j ready: %s', (scan, cache, ready) => {
    expect(directoriesReady(scan, cache)).toBe(ready)
  })

  it('adds chosen folders after the listed ones, each once, keeping earlier places', () => {
    expect(addDirectories(['/a', '/b'], ['/b', '/c', '/a', '/c', '/d'])).toEqual(['/a', '/b', '/c', '/d'])
  })

  it.each([
    ['/home/u/logs/a.zevtc', 'a.zevtc'],
    ['C:\\logs\\b.zevtc', 'b.zevtc'],
    ['c.zevtc', 'c.zevtc'],
  ])('the last component of %s is %s', (path, last) => {
    expect(lastPathComponent(path)).toBe(last)
  })
})

describe('texts with counts', () => {
  it.each([
    [0, 'Reset 0 failed logs'],
    [1, 'Reset 1 failed log'],
    [2, 'Reset 2 failed logs'],
    [1200, 'Reset 1,200 failed logs'],
  ])('%d reads %s', (n, text) => {
    expect(`Reset ${counted(n, 'failed log', 'en-US')}`).toBe(text)
  })
})

describe('API key refresh cooldown', () => {
  const now = Date.parse('2026-05-16T12:00:00Z')
  it.each([
    [null, 0],
    ['not a date', 0],
    ['2026-05-16T11:56:00Z', 1], // four minutes ago: one minute left, rounded up
    ['2026-05-16T11:59:59Z', 5],
    ['2026-05-16T11:55:00Z', 0], // exactly 300 s: may refresh
    ['2026-05-16T11:54:00Z', 0],
  ])('refreshed at %j leaves %d minutes', (at, minutes) => {
    expect(refreshCooldownMinutes(at, now)).toBe(minutes)
  })
})
