import { afterEach, describe, expect, it } from 'vitest'
import { cleanup, render } from '@testing-library/react'
import { keptElements } from './keptElements'
import { plainIcon } from '../icons'

afterEach(cleanup)

describe('keptElements', () => {
  const draw = () => (
    <svg viewBox="0 0 24 24" style={{ color: 'red' }} aria-hidden="true">
      <circle r="3" />
      <text>Ab</text>
    </svg>
  )

  it('draws the first element of a key, fills later ones with copies, and leaves each its per-use attributes', () => {
    const kept = keptElements()
    const first = render(kept.element('k', 'svg', { className: 'one', role: 'img', 'aria-label': 'First' }, draw)).container.firstElementChild!
    expect(kept.has('k')).toBe(true)
    const copy = render(kept.element('k', 'svg', { className: 'two', 'aria-hidden': true }, draw)).container.firstElementChild!
    expect(copy.innerHTML).toBe(first.innerHTML)
    expect(copy.innerHTML).toContain('<text>Ab</text>')
    expect(copy.getAttribute('viewBox')).toBe('0 0 24 24')
    expect(copy.getAttribute('style')).toBe('color: red;')
    // Not the first element's role, label or class.
    expect([copy.getAttribute('class'), copy.getAttribute('role'), copy.getAttribute('aria-label'), copy.getAttribute('aria-hidden')]).toEqual(['two', null, null, 'true'])
  })

  it('keeps the first element whole when it draws again as a copy, and a new key is drawn anew', () => {
    const kept = keptElements()
    const other = () => <svg viewBox="0 0 8 8"><rect width="8" height="8" /></svg>
    const { container, rerender } = render(kept.element('k', 'svg', { className: 'a' }, draw))
    rerender(kept.element('k', 'svg', { className: 'b' }, draw))
    const el = container.firstElementChild!
    expect([el.getAttribute('class'), el.getAttribute('viewBox'), el.children.length]).toEqual(['b', '0 0 24 24', 2])
    rerender(kept.element('j', 'svg', { className: 'b' }, other))
    expect(container.innerHTML).toBe('<svg viewBox="0 0 8 8" class="b"><rect width="8" height="8"></rect></svg>')
  })
})

describe('keptElements with owners', () => {
  const buttons = () => (
    <div>
      <button type="button">Open</button>
      <button type="button">Menu</button>
    </div>
  )

  it('leaves the nodes of an element React drew when its owner draws again, so its focus stays', () => {
    const kept = keptElements()
    const rows = (paths: string[]) => (
      <>
        {paths.map((path) => (
          <div key={path}>{kept.element('k', 'div', { 'data-path': path }, buttons, path)}</div>
        ))}
      </>
    )
    // Both rows are drawn before the key is kept; a third comes after it.
    const { container, rerender } = render(rows(['a', 'b']))
    const menuOf = (path: string) => container.querySelector(`[data-path="${path}"] button:last-child`) as HTMLButtonElement
    const before = ['a', 'b'].map(menuOf)
    before[1].focus()
    rerender(rows(['a', 'b', 'c']))
    rerender(rows(['a', 'b', 'c']))
    expect(['a', 'b'].map((path) => menuOf(path) === before[path === 'a' ? 0 : 1])).toEqual([true, true])
    expect(document.activeElement).toBe(before[1])
    expect(container.querySelector('[data-path="c"]')!.innerHTML).toBe(container.querySelector('[data-path="a"]')!.innerHTML)
  })
})

describe('plainIcon', () => {
  it.each([
    ['named by its own label', {}, ['img', 'Check', null]],
    ['named by the given label', { label: 'Success' }, ['img', 'Success', null]],
    ['hidden from screen readers', { decorative: true }, [null, null, 'true']],
  ] as const)('draws one <svg> of the size, %s, copies alike', (_, options, [role, label, hidden]) => {
    const drawings = [0, 1].map(() => render(plainIcon('checkmark', 'sm', options)).container.firstElementChild!)
    for (const svg of drawings) {
      expect(svg.tagName.toLowerCase()).toBe('svg')
      expect([svg.getAttribute('width'), svg.getAttribute('role'), svg.getAttribute('aria-label'), svg.getAttribute('aria-hidden')]).toEqual(['16', role, label, hidden])
      expect(svg.getAttribute('stroke')).toBe('currentColor')
    }
    expect(drawings[1].innerHTML).toBe(drawings[0].innerHTML)
    expect(drawings[1].querySelector('path')).not.toBeNull()
  })

  it('draws a profession mark, which keeps its own colours, as one image named by its label or hidden', () => {
    const named = render(plainIcon('chronomancer', 'md')).container.firstElementChild as HTMLImageElement
    const hidden = render(plainIcon('chronomancer', 'md', { decorative: true })).container.firstElementChild as HTMLImageElement
    expect([named.tagName, named.getAttribute('width'), named.alt, hidden.alt]).toEqual(['IMG', '20', 'Chronomancer', ''])
    const svg = decodeURIComponent(named.src.slice('data:image/svg+xml,'.length))
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" viewBox="0 0 24 24"><path d="M12 1.5 22.5 12 12 22.5 1.5 12Z" fill="[^"]+"\/>/)
    expect(svg).toContain('fill="#fff">Ch</text></svg>')
  })

  it('draws a toned icon as one element showing the drawing in that colour of each theme, falling back to <svg> for drawings it cannot have', () => {
    const drawings = [0, 1].map(() => render(plainIcon('checkmark', 'sm', { label: 'Success', tone: 'success' })).container.firstElementChild!)
    const hidden = render(plainIcon('checkmark', 'sm', { decorative: true, tone: 'success' })).container.firstElementChild!
    for (const span of drawings) {
      expect([span.tagName, span.childNodes.length, span.getAttribute('role'), span.getAttribute('aria-label')]).toEqual(['SPAN', 0, 'img', 'Success'])
    }
    expect([hidden.getAttribute('role'), hidden.getAttribute('aria-label'), hidden.getAttribute('aria-hidden')]).toEqual([null, null, 'true'])
    const own = [...drawings[0].classList].filter((c) => c !== 'plain-icon')
    expect(own).toEqual([...hidden.classList].filter((c) => c !== 'plain-icon'))
    const rules = [...document.querySelectorAll('style[data-icon-images]')].flatMap((style) => [...(style as HTMLStyleElement).sheet!.cssRules].map((r) => r.cssText))
    const mine = rules.filter((rule) => rule.includes(`.${own[0]}`))
    expect(mine).toHaveLength(2)
    expect(mine[0]).toMatch(/width: 16px/)
    expect(mine[1]).toMatch(/^\[data-theme="brenk-light"\]/)
    for (const rule of mine) {
      expect(decodeURIComponent(rule)).toContain('viewBox="0 0 24 24"')
      expect(decodeURIComponent(rule)).toContain('stroke-width="2"')
      expect(decodeURIComponent(rule)).toContain('<path d="M20 6 9 17l-5-5"/>')
    }
    // The commander's marker is the team's own drawing: it stays an <svg>.
    expect(render(plainIcon('commander', 'sm', { tone: 'content' })).container.firstElementChild!.tagName.toLowerCase()).toBe('svg')
  })

  it('draws nothing for a key the registry lacks', () => {
    expect(plainIcon('warning', 'sm')).toBeNull()
  })
})
