import { describe, expect, it } from 'vitest'
import { cssColour, escapeHtml } from './markup'

describe('markup of cells', () => {
  it('escapes what ends a text or a quoted attribute', () => {
    expect(escapeHtml(`<a href="x" title='y'>&amp;</a>`)).toBe('&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;')
  })

  it.each([
    ['#fff', '#fff'],
    [' #16A34A ', '#16A34A'],
    ['#16a34a80', '#16a34a80'],
    ['rgb(22, 163, 74)', 'rgb(22, 163, 74)'],
    ['rgba(22,163,74,.5)', 'rgba(22,163,74,.5)'],
    ['hsla(210, 50%, 40%, 0.5)', 'hsla(210, 50%, 40%, 0.5)'],
    ['hsl(210deg 50% 40% / 0.5)', 'hsl(210deg 50% 40% / 0.5)'],
    ['red', 'red'],
    ['red blue', 'DEFAULT'],
    ['', 'DEFAULT'],
    [null, 'DEFAULT'],
    ['#ggg', 'DEFAULT'],
    ['#fff;', 'DEFAULT'],
    ['var(--color-primary)', 'DEFAULT'],
    ['rgb(1, 2, 3);background-image:url(x)', 'DEFAULT'],
    ['rgb(1, 2, 3)" onmouseover="alert(1)', 'DEFAULT'],
    ['rgb(1, 2)', 'DEFAULT'],
  ])('takes %j as %s', (colour, shown) => {
    expect(cssColour(colour, 'DEFAULT')).toBe(shown)
  })
})
