import { describe, expect, it } from 'vitest'
import { keptDrawings } from './keptDrawings'

const wrapper = (html = '') => {
  const el = document.createElement('span')
  el.innerHTML = html
  return el
}

describe('keptDrawings', () => {
  it('keeps the first drawing of a key, all its nodes, and fills later empty wrappers with copies of it', () => {
    const drawings = keptDrawings()
    const first = wrapper('<b>a</b> text <i>b</i>')
    expect(drawings.has('k')).toBe(false)
    drawings.ref('k')(first)
    expect(drawings.has('k')).toBe(true)
    first.querySelector('b')!.textContent = 'changed after'

    const copies = [wrapper(), wrapper()]
    for (const el of copies) drawings.ref('k')(el)
    expect(copies.map((el) => el.innerHTML)).toEqual(['<b>a</b> text <i>b</i>', '<b>a</b> text <i>b</i>'])
    expect(copies[0].firstChild).not.toBe(copies[1].firstChild)
  })

  it.each([
    ['a wrapper that already holds its drawing', '<b>own</b>', 'k', '<b>own</b>'],
    ['an empty wrapper of another key', '', 'other', ''],
    ['an unmounting wrapper (null)', null, 'k', null],
  ])('leaves %s as it is', (_, html, key, after) => {
    const drawings = keptDrawings()
    drawings.ref('k')(wrapper('<b>first</b>'))
    const el = html === null ? null : wrapper(html)
    drawings.ref(key)(el)
    expect(el?.innerHTML ?? null).toBe(after)
  })

  it('keeps nothing from a wrapper that mounted empty, and the next drawing is kept instead', () => {
    const drawings = keptDrawings()
    drawings.ref('k')(wrapper())
    expect(drawings.has('k')).toBe(false)
    drawings.ref('k')(wrapper('<b>drawn</b>'))
    const copy = wrapper()
    drawings.ref('k')(copy)
    expect(copy.innerHTML).toBe('<b>drawn</b>')
  })
})
