import { messageOf } from '../bridge'

/** One line of the results: the message, and the report's address when it may be offered. */
export interface UploadResult {
  message: string
  success: boolean
  link?: string
}

/** How many uploads run at a time: dps.report limits the rate of its uploads. */
export const UPLOAD_CONCURRENCY = 2

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`

/** Whether a picked or dropped file may be uploaded: its name ends with ".zevtc" in any letter case. */
export function isZevtc(name: string): boolean {
  return name.toLowerCase().endsWith('.zevtc')
}

/** Splits offered files into the accepted ones and the refused ones, each in the order offered. */
export function sortOffered<T extends { name: string }>(files: readonly T[]): { accepted: T[]; refused: T[] } {
  const accepted: T[] = []
  const refused: T[] = []
  for (const file of files) (isZevtc(file.name) ? accepted : refused).push(file)
  return { accepted, refused }
}

export function refusedMessage(names: readonly string[]): string {
  return `Invalid files detected. Only .zevtc files are allowed.\nInvalid files: ${names.join(', ')}`
}

/** A size in MB with two decimals. */
export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1024 / 1024).toFixed(2)} MB`
}

/**
 * The report address of an upload answer: `permalink`, else `url`, and only
 * when it is an http or https address. The answer comes from outside: any
 * other scheme (javascript:, file:, a custom handler) is never offered.
 */
export function reportLink(body: string): string | undefined {
  let answer: unknown
  try {
    answer = JSON.parse(body)
  } catch {
    return undefined
  }
  if (!answer || typeof answer !== 'object') return undefined
  const { permalink, url } = answer as { permalink?: unknown; url?: unknown }
  const link = typeof permalink === 'string' && permalink ? permalink : typeof url === 'string' && url ? url : undefined
  return link !== undefined && isWebAddress(link) ? link : undefined
}

export function isWebAddress(text: string): boolean {
  try {
    const { protocol } = new URL(text)
    return protocol === 'http:' || protocol === 'https:'
  } catch {
    return false
  }
}

export type Fetch = (input: string, init: RequestInit) => Promise<Response>

/** Sends one file to dps.report's upload endpoint and reads its answer into a result line. */
export async function uploadFile(file: File, base: string, send: Fetch = fetch): Promise<UploadResult> {
  try {
    const form = new FormData()
    form.append('file', file, file.name)
    const response = await send(`${base}/uploadContent?json=1&generator=ei`, { method: 'POST', body: form })
    const body = await response.text()
    if (!response.ok) return { message: `${file.name} failed: ${body}`, success: false }
    const link = reportLink(body)
    return { message: `${file.name} uploaded successfully`, success: true, ...(link ? { link } : {}) }
  } catch (error) {
    return { message: `${file.name} upload error: ${messageOf(error) ?? 'Unknown error'}`, success: false }
  }
}

/**
 * Runs `work` over every item with at most `limit` running at once, and gives
 * the results in the items' order whatever order they finish in.
 */
export async function mapLimited<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length)
  let next = 0
  const worker = async () => {
    while (next < items.length) {
      const index = next++
      results[index] = await work(items[index])
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker))
  return results
}
