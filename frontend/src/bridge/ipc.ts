// The page side of the command bridge. The executable injects a start-up
// script into the app's own top-level page that defines
// `window.__BRENK_IPC__`; that script alone holds the key the core checks on
// every call, so this module only ever talks to that object.

/** What the injected start-up script offers the page. */
export interface BrenkIpc {
  /** Sends one command; resolves with its JSON result, rejects with its error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  /** Keeps a callback for event delivery and returns its id. */
  registerCallback(callback: (message: unknown) => void): number
  /** Forgets a callback kept by registerCallback. */
  unregisterCallback(id: number): void
}

declare global {
  interface Window {
    __BRENK_IPC__?: BrenkIpc
  }
}

/** The bridge of this page; fails when the page runs outside the application. */
export function ipc(): BrenkIpc {
  const bridge = window.__BRENK_IPC__
  if (!bridge) {
    throw new Error('The brenk command bridge is not available in this page')
  }
  return bridge
}
