import type { TagRecord } from './types'

function utf8ToBase64(text: string): string {
  const bytes = new TextEncoder().encode(text)
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary)
}

function base64ToUtf8(text: string): string {
  const binary = atob(text)
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0))
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
}

/** The export text of a tag: its JSON in a fixed key order, UTF-8, standard Base64. */
export function tagExportText(tag: TagRecord): string {
  return utf8ToBase64(
    JSON.stringify({
      tagId: tag.tagId,
      name: tag.name,
      color: tag.color,
      icon: tag.icon,
      disableAutoUpload: tag.disableAutoUpload,
      disableAutoProcess: tag.disableAutoProcess,
    }),
  )
}

/** Reads a pasted tag: plain JSON or its Base64 form. Throws an Error with the user's message. */
export function readTagImport(pasted: string): TagRecord {
  const text = pasted.trim()
  if (!text) throw new Error('Import payload is required')
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    try {
      value = JSON.parse(base64ToUtf8(text))
    } catch {
      throw new Error('Invalid import payload')
    }
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('Invalid import payload')
  const raw = value as Record<string, unknown>
  const text_ = (key: string) => (typeof raw[key] === 'string' ? (raw[key] as string) : '')
  const [tagId, name, color, icon] = ['tagId', 'name', 'color', 'icon'].map(text_)
  if (!tagId || !name || !color || !icon) throw new Error('Export payload is missing required tag fields')
  return {
    tagId,
    name,
    color,
    icon,
    disableAutoUpload: Boolean(raw.disableAutoUpload),
    disableAutoProcess: Boolean(raw.disableAutoProcess),
  }
}

/** A new tag id: a random UUID, else the time and eight random base-36 characters. */
export function newTagId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  let random = ''
  while (random.length < 8) random += Math.random().toString(36).slice(2)
  return `${Date.now()}-${random.slice(0, 8)}`
}
