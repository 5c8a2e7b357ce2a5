function base64UrlToText(encoded: string): string | null {
  if (!/^[A-Za-z0-9_-]*$/.test(encoded)) return null
  const base64 = encoded.replace(/-/g, '+').replace(/_/g, '/')
  const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4)
  try {
    const binary = atob(padded)
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)))
  } catch {
    return null
  }
}

/** The debug id of a log path: "local-" and the unpadded base64url of its UTF-8 bytes; empty for a blank path. */
export function encodeDebugId(path: string): string {
  const trimmed = path.trim()
  if (!trimmed) return ''
  const bytes = new TextEncoder().encode(trimmed)
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return 'local-' + btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

/** The path a local debug id names; null without the prefix, for broken Base64 or UTF-8, or a blank path. */
export function decodeDebugId(id: string): string | null {
  const trimmed = id.trim()
  if (!trimmed.startsWith('local-')) return null
  const rest = trimmed.slice('local-'.length)
  if (!rest) return null
  const path = base64UrlToText(rest)?.trim()
  return path ? path : null
}

export function isLocalDebugId(id: string): boolean {
  return decodeDebugId(id) !== null
}

/**
 * Whether a debug route's id names a log: "local-" and the unpadded base64url
 * of a non-blank path, a 16 to 64 digit hexadecimal hash, or a 10-character
 * id of letters, digits, "_" and "-".
 */
export function isValidDebugId(raw: string): boolean {
  const id = raw.trim()
  if (id.startsWith('local-')) return isLocalDebugId(id)
  if (/^[0-9a-fA-F]{16,64}$/.test(id)) return true
  return /^[A-Za-z0-9_-]{10}$/.test(id)
}

/** The debug id this window was opened for, when it is a debug window. */
export function debugWindowId(): string | null {
  const global = (window as { __BRENK_DEBUG_ID__?: unknown }).__BRENK_DEBUG_ID__
  if (typeof global === 'string' && global) return global
  const match = /^#\/logs\/debug\/(.+)$/.exec(window.location.hash)
  return match ? decodeURIComponent(match[1]) : null
}
