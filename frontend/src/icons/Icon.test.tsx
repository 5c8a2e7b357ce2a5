import { render } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { Icon } from './Icon'
import { plainIcon, plainIconHtml } from './plainIcon'
import { ICONS } from './registry'
import { svgImageBlobUrl, svgImageUrl } from './svgImage'
import { TAG_ICONS } from '../tags/icons'

describe('Icon', () => {
  it('draws nothing, and takes no space, for a key the registry lacks', () => {
    const { container } = render(<Icon name="warning" />)
    expect(container.innerHTML).toBe('')
  })

  it.each([
    [undefined, 20],
    ['xs', 12],
    ['1.5xl', 40],
    ['10xl', 768],
  ] as const)('size %s is %i px square', (size, pixels) => {
    const { container } = render(<Icon name="log" size={size} />)
    const wrapper = container.firstElementChild as HTMLElement
    expect([wrapper.style.width, wrapper.style.height]).toEqual([`${pixels}px`, `${pixels}px`])
    expect(wrapper.querySelector('svg')!.getAttribute('width')).toBe(String(pixels))
  })

  it('keeps profession colours whatever the wrapper class, and names drawings by their own label', () => {
    const { getByRole } = render(<Icon name="dragonhunter" className="text-accent" />)
    expect(getByRole('img', { name: 'Dragonhunter' }).querySelector('svg')!.getAttribute('style')).toContain('var(--color-guardian)')
    expect(ICONS.get('quickness')).toMatchObject({ label: 'quickness', ariaLabel: 'Quickness' })
    expect(ICONS.get('mascot_spinner')).toMatchObject({ ariaLabel: 'Mascot' })
  })

  it('draws later icons of a name and size as copies of the first, and a changed name or size anew', () => {
    const markup = (el: Element) => el.querySelector('svg')!.outerHTML
    const first = render(<Icon name="share" size="sm" />).container.firstElementChild!
    const { container, rerender } = render(<Icon name="share" size="sm" decorative />)
    const copy = container.firstElementChild!
    expect(copy.children).toHaveLength(1)
    expect(markup(copy)).toBe(markup(first))
    expect(copy.getAttribute('aria-hidden')).toBe('true')
    for (const [name, size] of [['upload', 'sm'], ['upload', 'lg'], ['share', 'sm'], ['share', 'sm']] as const) {
      rerender(<Icon name={name} size={size} decorative />)
      const wrapper = container.firstElementChild!
      expect(wrapper.children).toHaveLength(1)
      expect(markup(wrapper)).toBe(markup(render(<Icon name={name} size={size} />).container.firstElementChild!))
    }
  })

  it('holds 124 keys, every tag icon among them', () => {
    expect(ICONS.size).toBe(124)
    expect(TAG_ICONS).toHaveLength(63)
    expect(TAG_ICONS.filter((t) => !ICONS.has(t.key))).toEqual([])
    expect(TAG_ICONS.find((t) => t.key === 'open_world')!.label).toBe('Open World')
    expect(TAG_ICONS.find((t) => t.key === 'mascot_inverted')!.label).toBe('Mascot Inverted')
    expect(TAG_ICONS.some((t) => t.key === 'star')).toBe(false)
  })
})

describe('plainIconHtml', () => {
  // An element's name, attributes and content, attributes in any order.
  const shape = (el: Element): unknown => [el.tagName, [...el.attributes].map((a) => `${a.name}=${a.value}`).sort(), [...el.children].map(shape)]
  const parsed = (html: string) => Object.assign(document.createElement('div'), { innerHTML: html }).firstElementChild!

  it.each([
    ['commander', 'sm', {}],
    ['mascot_spinner', 'lg', { decorative: true }],
    ['checkmark', 'sm', { className: 'text-success', label: 'Success', tone: 'success' }],
    ['star', 'xs', { decorative: true, tone: 'white' }],
    ['dragonhunter', 'md', {}],
    ['firebrand', 'md', { decorative: true }],
  ] as const)('writes %s (%s) as plainIcon draws it', (name, size, options) => {
    const drawn = render(<>{plainIcon(name, size, options)}</>).container.firstElementChild!
    expect(shape(parsed(plainIconHtml(name, size, options)))).toEqual(shape(drawn))
  })

  it('gives an image its document under a blob address where there are blob addresses', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" data-x="50% & #1"><path d="M0 0"/></svg>'
    const url = svgImageUrl(svg)
    expect(svgImageBlobUrl(url)).toBe(url)
    const blobs: Blob[] = []
    Object.assign(URL, { createObjectURL: (blob: Blob) => (blobs.push(blob), 'blob:brenk://localhost/1') })
    try {
      expect(svgImageBlobUrl(url)).toBe('blob:brenk://localhost/1')
      expect(blobs[0].type).toBe('image/svg+xml')
      const text = await new Promise((resolve) => Object.assign(new FileReader(), { onload: (e: ProgressEvent<FileReader>) => resolve(e.target!.result) }).readAsText(blobs[0]))
      expect(text).toBe(svg)
    } finally {
      delete (URL as { createObjectURL?: unknown }).createObjectURL
    }
  })

  it('writes nothing for a key the registry lacks', () => {
    expect(plainIconHtml('warning', 'md')).toBe('')
  })
})
