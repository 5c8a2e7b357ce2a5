// The base addresses of the outside services the page talks to itself. They
// are build settings of the executable, which hands them to the page in a
// start-up script as `window.__BRENK_SERVICES__`.

declare global {
  interface Window {
    __BRENK_SERVICES__?: Readonly<Record<string, unknown>>
  }
}

export type PageService = 'dpsReport' | 'wiki'

/** The service's base address without a trailing "/", or null when the page was given none. */
export function serviceBase(name: PageService): string | null {
  const value = typeof window === 'undefined' ? undefined : window.__BRENK_SERVICES__?.[name]
  return typeof value === 'string' && value ? value.replace(/\/+$/, '') : null
}
