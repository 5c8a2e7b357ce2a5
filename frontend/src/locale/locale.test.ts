import { describe, expect, it } from 'vitest'
import { localeSample, resolvePreference, resolveLocale } from './locale'

describe('resolveLocale', () => {
  it.each([
    [null, 'en-GB'],
    ['', 'en-GB'],
    ['de-AT', 'de-DE'],
    ['pt-BR', 'pt-PT'],
    ['ja-JP', 'en-GB'],
    ['en', 'en-US'],
    ['en-AU', 'en-US'],
    ['EN-gb', 'en-GB'],
    ['fr', 'fr-FR'],
    ['system', 'en-GB'],
  ])('%s resolves to %s', (value, expected) => {
    expect(resolveLocale(value)).toBe(expected)
  })

  it('follows the web view for "system" and takes other preferences as they are', () => {
    expect(resolvePreference('system', ['fr-CA', 'en-US'])).toBe('fr-FR')
    expect(resolvePreference('system', [])).toBe('en-GB')
    expect(resolvePreference('it-IT', ['fr-CA'])).toBe('it-IT')
  })

  it('shows a fixed date and number in the locale', () => {
    expect(localeSample('en-GB')).toBe('16/05/2026 · 123,456.78')
    expect(localeSample('de-DE')).toBe('16.05.26 · 123.456,78')
  })
})
