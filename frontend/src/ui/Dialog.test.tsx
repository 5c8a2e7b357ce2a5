import { afterEach, describe, expect, it, vi } from 'vitest'
import { useState } from 'react'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { Dialog } from './Dialog'

afterEach(cleanup)

function Harness({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState(true)
  return (
    <>
      <button type="button">Behind</button>
      <Dialog
        open={open}
        onOpenChange={(next) => {
          setOpen(next)
          if (!next) onClose()
        }}
        title="Edit"
        footer={<button type="button">Save</button>}
      >
        <input aria-label="Name" />
      </Dialog>
    </>
  )
}

// jsdom has no PointerEvent: a mouse event of the pointer's type carries the button.
// A press ends with its click, where the dialog decides on a primary press.
const press = async (el: HTMLElement, button: number) => {
  fireEvent(el, new MouseEvent('pointerdown', { bubbles: true, cancelable: true, button }))
  await act(async () => {
    fireEvent(el, new MouseEvent(button === 0 ? 'click' : 'contextmenu', { bubbles: true, cancelable: true, button }))
  })
}

// The dialog listens for presses outside it from the task after it opened.
const opened = async () => {
  const dialog = screen.getByRole('dialog', { name: 'Edit' })
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)))
  return dialog
}
const backdrop = () => document.querySelector<HTMLElement>('.fixed.inset-0')!

describe('Dialog', () => {
  it('is modal without touching the page: the body keeps its pointer, assistive technology is told, Tab goes round', async () => {
    render(<Harness onClose={() => {}} />)
    const dialog = await opened()
    expect(dialog.getAttribute('aria-modal')).toBe('true')
    expect(document.body.style.pointerEvents).toBe('')
    expect(dialog.contains(document.activeElement)).toBe(true)
    const save = screen.getByRole('button', { name: 'Save' })
    save.focus()
    fireEvent.keyDown(save, { key: 'Tab' })
    expect(document.activeElement).toBe(screen.getByLabelText('Name'))
    fireEvent.keyDown(screen.getByLabelText('Name'), { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(save)
  })

  it.each([
    { name: 'a press on the backdrop closes it', act: (el: HTMLElement) => press(el, 0), closes: true },
    { name: 'a secondary press on the backdrop leaves it open', act: (el: HTMLElement) => press(el, 2), closes: false },
    { name: 'focus moving outside leaves it open', act: async () => screen.getByRole('button', { name: 'Behind', hidden: true }).focus(), closes: false },
    { name: 'Escape closes it', act: async (el: HTMLElement) => void fireEvent.keyDown(el, { key: 'Escape' }), closes: true },
  ])('$name', async ({ act: run, closes }) => {
    const onClose = vi.fn()
    render(<Harness onClose={onClose} />)
    await opened()
    await run(backdrop())
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0)
    expect(screen.queryByRole('dialog') !== null).toBe(!closes)
  })
})
