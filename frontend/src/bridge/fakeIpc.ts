import type { BrenkIpc } from './ipc'

type Handler = (args: Record<string, unknown>) => unknown

/**
 * An in-page stand-in for the injected bridge, for tests: commands are
 * answered by the given handlers (a thrown string becomes the rejection), and
 * `emit` delivers an event the way the core does, to every callback that
 * listens for that name.
 */
export function installFakeIpc(handlers: Record<string, Handler>) {
  const callbacks = new Map<number, (message: unknown) => void>()
  const listeners = new Map<number, { event: string; callback: number }>()
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = []
  let nextId = 1

  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    if (cmd === 'plugin:event|listen') {
      const id = nextId++
      listeners.set(id, { event: String(args.event), callback: Number(args.handler) })
      return id
    }
    if (cmd === 'plugin:event|unlisten') {
      listeners.delete(Number(args.eventId))
      return null
    }
    const handler = handlers[cmd]
    if (!handler) throw `Command ${cmd} not found`
    return handler(args)
  }

  const ipc: BrenkIpc = {
    invoke(cmd, args) {
      calls.push({ cmd, args })
      return new Promise((resolve, reject) => {
        queueMicrotask(() => {
          try {
            resolve(answer(cmd, args))
          } catch (error) {
            reject(error)
          }
        })
      })
    },
    registerCallback(callback) {
      const id = nextId++
      callbacks.set(id, callback)
      return id
    },
    unregisterCallback(id) {
      callbacks.delete(id)
    },
  }
  window.__BRENK_IPC__ = ipc

  return {
    calls,
    emit(event: string, payload: unknown) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) callbacks.get(listener.callback)?.({ event, id, payload })
      }
    },
    listenerCount: () => listeners.size,
    callbackCount: () => callbacks.size,
    uninstall() {
      delete window.__BRENK_IPC__
    },
  }
}
