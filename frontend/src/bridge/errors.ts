/**
 * The text a page shows for a failed call: the rejection itself when the core
 * answered with its error text, else the error object's message, else the
 * call site's own fall-back.
 */
export function errorText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return error
  const message = messageOf(error)
  return message ?? fallback
}

/**
 * The updater calls' variant: the error object's message, else the rejection
 * turned into text, else the fall-back.
 */
export function updaterErrorText(error: unknown, fallback: string): string {
  const message = messageOf(error)
  if (message) return message
  if (error === undefined || error === null) return fallback
  const text = String(error)
  return text || fallback
}

/** The message of an error object, when the rejection is one. */
export function messageOf(error: unknown): string | undefined {
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message
    if (typeof message === 'string' && message) return message
  }
  return undefined
}
