import { configure } from '@testing-library/dom'
import { afterAll } from 'vitest'

// What jsdom lacks and the interface libraries call: layout observers and
// scrolling do nothing in a document that is never laid out.
class NoLayoutObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoLayoutObserver as unknown as typeof ResizeObserver
Element.prototype.scrollIntoView ??= function scrollIntoView() {}
Element.prototype.hasPointerCapture ??= () => false
Element.prototype.releasePointerCapture ??= () => {}
window.scrollTo = () => {}
// Scrolling an element to a place moves it there and, a moment later, tells
// its scroll listeners, as a browser does; without it, a virtual list told to
// go back to the top would only learn of it from its own scroll-end timer.
Element.prototype.scrollTo ??= function scrollTo(this: Element, to?: ScrollToOptions | number, y?: number) {
  const top = typeof to === 'number' ? y : to?.top
  const left = typeof to === 'number' ? to : to?.left
  if (top !== undefined) this.scrollTop = top
  if (left !== undefined) this.scrollLeft = left
  setTimeout(() => this.dispatchEvent(new Event('scroll')), 0)
} as Element['scrollTo']

// The machine running the tests is shared and often loaded: a page that
// renders in 50 ms alone can take seconds then. Waiting longer changes no
// outcome, it only stops slow runs from failing.
configure({ asyncUtilTimeout: 10_000 })

// A toast that closes during a file's last test removes itself a moment
// later; let that happen while the file's document still exists.
afterAll(() => new Promise<void>((resolve) => setTimeout(resolve, 400)))
