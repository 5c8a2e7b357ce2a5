import type { ReactNode } from 'react'
import { Toaster, toast as sonner, type ExternalToast } from 'sonner'
import { Icon } from '../icons'

export type ToastMessage = ReactNode
export interface ToastOptions extends Omit<ExternalToast, 'duration'> {
  /** Milliseconds; a non-finite value keeps the toast until it is closed. */
  duration?: number
  /** Another name for `duration`. */
  timeout?: number
}

export const TOAST_DURATION = 5000

function sonnerOptions(options: ToastOptions = {}): ExternalToast {
  const { timeout, duration, ...rest } = options
  const ms = duration ?? timeout
  return { ...rest, ...(ms === undefined ? {} : { duration: Number.isFinite(ms) ? ms : Number.POSITIVE_INFINITY }) }
}

/** Notifications; a second call with a known `id` updates that toast in place. */
export const toast = Object.assign(
  (message: ToastMessage, options?: ToastOptions) => sonner(message, sonnerOptions(options)),
  {
    info: (message: ToastMessage, options?: ToastOptions) => sonner.info(message, sonnerOptions(options)),
    success: (message: ToastMessage, options?: ToastOptions) => sonner.success(message, sonnerOptions(options)),
    warning: (message: ToastMessage, options?: ToastOptions) => sonner.warning(message, sonnerOptions(options)),
    error: (message: ToastMessage, options?: ToastOptions) => sonner.error(message, sonnerOptions(options)),
    loading: (message: ToastMessage, options?: ToastOptions) =>
      sonner.loading(message, { duration: Number.POSITIVE_INFINITY, ...sonnerOptions(options) }),
    promise: sonner.promise,
    dismiss: (id?: string | number) => sonner.dismiss(id),
  },
)

/** The stack of toasts at the bottom right, above everything, three at a time. */
export function ToastHost() {
  return (
    <Toaster
      position="bottom-right"
      visibleToasts={3}
      duration={TOAST_DURATION}
      closeButton
      style={{ zIndex: 2147483000 }}
      toastOptions={{
        closeButtonAriaLabel: 'Close',
        classNames: {
          toast: '!border-base-300',
          default: '!bg-secondary !text-secondary-content',
          info: '!bg-info !text-info-content',
          success: '!bg-success !text-success-content',
          warning: '!bg-warning !text-warning-content',
          error: '!bg-error !text-error-content',
          loading: '!bg-primary !text-primary-content',
        },
      }}
      icons={{
        info: <Icon name="info" size="sm" />,
        success: <Icon name="checkmark" size="sm" />,
        loading: <Icon name="loading" size="sm" className="animate-spin" />,
        warning: <Icon name="triangle_alert" size="sm" />,
        error: <Icon name="close" size="sm" />,
      }}
    />
  )
}
