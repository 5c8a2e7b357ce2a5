import type { ReactNode } from 'react'
import { Dialog as RadixDialog } from 'radix-ui'

export interface DialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: ReactNode
  description?: ReactNode
  children?: ReactNode
  footer?: ReactNode
  className?: string
  /** Keeps the title for screen readers only. */
  hideTitle?: boolean
  /**
   * Focuses the dialog itself on opening instead of its first control (for
   * a dialog that opens to be read, whose first control would show a tooltip).
   */
  focusSelf?: boolean
}

// A press with the secondary button (or Ctrl and the primary one, the context
// menu on some systems) outside the dialog leaves it open.
function keepOpenOnSecondaryPress(event: CustomEvent<{ originalEvent: PointerEvent }>) {
  const press = event.detail.originalEvent
  if (press.button === 2 || (press.button === 0 && press.ctrlKey)) event.preventDefault()
}

// Focus that leaves the dialog (a toast, a programmatic move) does not close it.
const keepOpen = (event: Event) => event.preventDefault()

function focusContent(event: Event) {
  event.preventDefault()
  ;(event.currentTarget as HTMLElement | null)?.focus({ preventScroll: true })
}

/**
 * A modal dialog: Escape, an outside click and the close button all close it through onOpenChange.
 *
 * The library's modal mode makes the rest of the page ignore the pointer by
 * setting pointer-events on the body, an inherited property: the engine then
 * restyles every element of the page on opening and on closing (40-80 ms on a
 * table page under load). The dialog is modal by its own parts instead: the
 * backdrop takes every press outside it, Tab and Shift+Tab go round its own
 * controls, aria-modal tells assistive technology to leave the page behind it
 * alone, and focus leaving it does not close it.
 */
export function Dialog({ open, onOpenChange, title, description, children, footer, className, hideTitle, focusSelf }: DialogProps) {
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange} modal={false}>
      <RadixDialog.Portal>
        {/*
          A plain backdrop, not the library's: that one locks the page's scrolling by adding a
          style sheet to the document (and removing it on closing), and a changed style sheet
          makes the engine restyle every element of the page, tens of milliseconds on opening
          a dialog over a table. The window's own document never scrolls (its panes do, under
          this backdrop), so there is nothing to lock. It takes every press outside the
          dialog, so nothing under it is reached; a press on it closes the dialog.
          The dialog casts no shadow: over the darkened page it could hardly be seen, and
          the engine paints a blurred shadow of a box this large in software, which made
          every drawing of a dialog (its first, a tooltip, a hover) take about twice as long.
        */}
        <div className="fixed inset-0 z-40 bg-black/50" style={{ pointerEvents: 'auto' }} aria-hidden="true" />
        <RadixDialog.Content
          className={`fixed top-1/2 left-1/2 z-50 flex max-h-[90vh] w-[min(36rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 overflow-auto rounded-box border border-base-300 bg-base-100 p-5 text-base-content ${className ?? ''}`}
          aria-describedby={description ? undefined : undefined}
          aria-modal="true"
          onOpenAutoFocus={focusSelf ? focusContent : undefined}
          onFocusOutside={keepOpen}
          onPointerDownOutside={keepOpenOnSecondaryPress}
        >
          <RadixDialog.Title className={hideTitle ? 'sr-only' : 'text-lg font-semibold'}>{title}</RadixDialog.Title>
          {description ? (
            <RadixDialog.Description className="text-sm opacity-75">{description}</RadixDialog.Description>
          ) : (
            <RadixDialog.Description className="sr-only">{typeof title === 'string' ? title : ''}</RadixDialog.Description>
          )}
          {children}
          {footer && <div className="mt-2 flex justify-end gap-2">{footer}</div>}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  )
}

export const DialogClose = RadixDialog.Close
