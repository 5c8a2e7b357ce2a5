import { invoke } from '../bridge'

let cdn: Promise<string | null> | null = null

/**
 * The download host's base address (`cdnUrl` of load_config), read once. A
 * report or a debug view of a log kept only on the server needs it to fetch
 * the log back; null when the build has none.
 */
export function loadCdnUrl(): Promise<string | null> {
  cdn ??= invoke<{ cdnUrl?: unknown }>('load_config')
    .then((config) => (typeof config?.cdnUrl === 'string' && config.cdnUrl ? config.cdnUrl : null))
    .catch(() => {
      cdn = null
      return null
    })
  return cdn
}
