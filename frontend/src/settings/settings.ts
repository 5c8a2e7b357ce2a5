import { invoke } from '../bridge'

/** The in-page notice that a setting other views hold in memory was written. */
export const SETTING_UPDATED_EVENT = 'brenk:setting-updated'

export interface SettingUpdatedDetail {
  key: string
  value: unknown
}

/** The stored JSON value of `key`, or null when it is missing. */
export function getSetting<T = unknown>(key: string): Promise<T | null> {
  return invoke<T | null>('get_setting', { key }).then((value) => (value === undefined ? null : value))
}

/** Stores `value` under `key` and saves the settings file; null removes the key. */
export function setSetting(key: string, value: unknown): Promise<void> {
  return invoke<void>('set_setting', { key, value })
}

/** Writes a setting and, once stored, tells the page's other views. */
export async function setSettingAndAnnounce(key: string, value: unknown): Promise<void> {
  await setSetting(key, value)
  window.dispatchEvent(new CustomEvent<SettingUpdatedDetail>(SETTING_UPDATED_EVENT, { detail: { key, value } }))
}

/** Calls `handler` with each new value of `key` announced in the page; returns the unsubscribe. */
export function onSettingUpdated(key: string, handler: (value: unknown) => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<SettingUpdatedDetail>).detail
    if (detail && detail.key === key) handler(detail.value)
  }
  window.addEventListener(SETTING_UPDATED_EVENT, listener)
  return () => window.removeEventListener(SETTING_UPDATED_EVENT, listener)
}

/** A switch's reading of a stored value: missing or null is off. */
export function asSwitch(value: unknown): boolean {
  return Boolean(value)
}
