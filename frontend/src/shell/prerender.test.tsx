import { cleanup } from '@testing-library/react'
import { afterEach, expect, it } from 'vitest'
import { renderApp } from '../test/renderApp'
import { renderShell } from './prerender'

afterEach(() => {
  cleanup()
  delete window.__BRENK_IPC__
})

// What may differ between two drawings of the same shell: the ids Radix
// generates, the test ids (left out of the build's drawing), the page's own
// address before a link's fragment, how a style attribute is written out
// (this document model drops the engine-specific touch callout), and the
// style with which a mounted collapsible keeps its first opening from
// animating.
function comparable(element: Element): string {
  return element.outerHTML
    .replace(/ (id|aria-controls|aria-labelledby|aria-describedby|data-testid)="[^"]*"/g, '')
    .replace(/ href="[^"#]*#/g, ' href="#')
    .replace(/ style="([^"]*)"/g, (_, style: string) => ` style="${style.replace(/\s+/g, '').replace(/;$/, '')}"`)
    .replace(/ style="(-webkit-touch-callout:none|transition-duration:0s;animation-name:none)"/g, '')
}

it('draws the sidebar and header as the window first draws them at "/", without test ids', async () => {
  const drawing = document.createElement('div')
  drawing.innerHTML = renderShell()
  expect(drawing.querySelector('[data-testid]')).toBeNull()
  expect(drawing.querySelector('main')!.childElementCount).toBe(0)
  expect([...drawing.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toContain('#/logs')

  await renderApp('#/')
  const live = document.querySelector('[data-testid=sidebar]')!
  expect(comparable(drawing.querySelector('aside')!)).toBe(comparable(live))
  expect(comparable(drawing.querySelector('header')!)).toBe(comparable(live.parentElement!.querySelector('header')!))
})
