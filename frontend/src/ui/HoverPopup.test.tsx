import { afterEach, expect, it, vi } from 'vitest'
import { act, cleanup, render, screen } from '@testing-library/react'
import { HoverCard, OPEN_DELAY_MS, useHoverCard } from './HoverPopup'

// One trigger with its card, as the logs table's rows share one.
function Hovered() {
  const card = useHoverCard()
  return (
    <>
      <button type="button" onFocus={(event) => card.show(event.currentTarget, OPEN_DELAY_MS)}>
        Open
      </button>
      {card.open && (
        <HoverCard anchor={card.open.anchor} onPointerEnter={card.keep} onPointerLeave={() => card.hide(0)}>
          Card text
        </HoverCard>
      )}
    </>
  )
}

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

// jsdom lays nothing out: the window is 1024 × 768, the card 300 × 120 and the trigger where each case puts it.
it.each([
  ['far right: pulled in by its own width', { left: 1000, top: 400, bottom: 420 }, { left: '718px', side: 'top' }],
  ['far left: kept off the edge', { left: 2, top: 400, bottom: 420 }, { left: '6px', side: 'top' }],
  ['near the top: below the trigger', { left: 100, top: 50, bottom: 70 }, { left: '100px', side: 'bottom' }],
])('a card is placed by its laid-out size in the first frame it is drawn in (%s)', async (_, rect, expected) => {
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(300)
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(120)
  render(<Hovered />)
  const trigger = screen.getByRole('button', { name: 'Open' })
  vi.spyOn(trigger, 'getBoundingClientRect').mockReturnValue({ ...rect, right: rect.left + 40, width: 40, height: 20, x: rect.left, y: rect.top } as DOMRect)
  // Every state the card is committed in while visible: the browser could draw any of them.
  const drawn: Array<{ left: string; side: string | null }> = []
  const seen = new MutationObserver(() => {
    const card = screen.queryByText('Card text')
    if (card && card.style.visibility !== 'hidden') drawn.push({ left: card.style.left, side: card.getAttribute('data-side') })
  })
  seen.observe(document.body, { subtree: true, childList: true, attributes: true })
  act(() => trigger.focus())
  await screen.findByText('Card text')
  await act(() => Promise.resolve())
  seen.disconnect()
  expect(drawn.length).toBeGreaterThan(0)
  for (const state of drawn) expect(state).toEqual(expected)
})
