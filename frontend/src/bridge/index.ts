import { ipc } from './ipc'

export type { BrenkIpc } from './ipc'

/** Named arguments of a command, camelCase keys. */
export type InvokeArgs = Record<string, unknown>

/**
 * Calls a command of the core (or a "plugin:<plugin>|<command>" call).
 * Resolves with the command's JSON result; rejects with its error text (a
 * string) for the application's commands.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  let bridge
  try {
    bridge = ipc()
  } catch (error) {
    return Promise.reject(error)
  }
  return bridge.invoke(cmd, args) as Promise<T>
}

/** One delivered core event. */
export interface BrenkEvent<T> {
  event: string
  id: number
  payload: T
}

export type EventCallback<T> = (event: BrenkEvent<T>) => void
export type UnlistenFn = () => void

/**
 * Registers `handler` for the core event `event` (target "any") and resolves
 * with the function that removes it again.
 */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const bridge = ipc()
  const callbackId = bridge.registerCallback((message) => handler(message as BrenkEvent<T>))
  let eventId: number
  try {
    eventId = await bridge.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: callbackId,
    }) as number
  } catch (error) {
    bridge.unregisterCallback(callbackId)
    throw error
  }
  let listening = true
  return () => {
    if (!listening) return
    listening = false
    bridge.unregisterCallback(callbackId)
    bridge.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}

/** Opens an address (http, https, mailto, tel) in the desktop's default program. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url })
}

/** Shows a file or folder in the desktop's file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path })
}

export { errorText, messageOf, updaterErrorText } from './errors'
