/** Where the product's release manifest is published. */
export const RELEASE_MANIFEST_URL = `${__BRENK_UPDATER_HOST__}/releases/latest.json`

export interface ReleaseFile {
  url: string
  ext: string
  label: string
  signature: string
}

export interface Release {
  version: string
  releaseDate?: string
  notes?: unknown
  windows: ReleaseFile[]
  linux: ReleaseFile[]
  macos: ReleaseFile[]
}

const LABELS: Record<string, string> = {
  exe: 'Windows (.exe)',
  msi: 'Windows (.msi)',
  'pkg.tar.zst': 'Arch (.pkg.tar.zst)',
  deb: 'Debian (.deb)',
  rpm: 'Fedora (.rpm)',
  dmg: 'macOS (.dmg)',
}

export function fileExt(url: string): string {
  if (url.endsWith('.pkg.tar.zst')) return 'pkg.tar.zst'
  const dot = url.lastIndexOf('.')
  return dot < 0 ? '' : url.slice(dot + 1)
}

export function fileLabel(ext: string): string {
  return LABELS[ext] ?? ext.toUpperCase()
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]'])

/** Only https downloads are offered (plain http only from this machine itself). */
export function isOfferedUrl(url: string): boolean {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return false
  }
  return parsed.protocol === 'https:' || (parsed.protocol === 'http:' && LOOPBACK_HOSTS.has(parsed.hostname))
}

function listOf(key: string): 'windows' | 'linux' | 'macos' | null {
  if (key.startsWith('windows-')) return 'windows'
  if (key.startsWith('linux-')) return 'linux'
  if (key.startsWith('macos-') || key.startsWith('darwin-')) return 'macos'
  return null
}

/** The guide's reading of the manifest: its version and date, and the files per system, each URL once. */
export function readRelease(manifest: unknown): Release {
  const doc = manifest && typeof manifest === 'object' ? (manifest as Record<string, unknown>) : {}
  const release: Release = {
    version: typeof doc.version === 'string' ? doc.version : 'unknown',
    ...(typeof doc.pub_date === 'string' ? { releaseDate: doc.pub_date } : {}),
    notes: doc.notes,
    windows: [],
    linux: [],
    macos: [],
  }
  const platforms = doc.platforms && typeof doc.platforms === 'object' ? (doc.platforms as Record<string, unknown>) : {}
  const seen = new Set<string>()
  for (const [key, entry] of Object.entries(platforms)) {
    if (!entry || typeof entry !== 'object') continue
    const { url, signature } = entry as Record<string, unknown>
    if (typeof url !== 'string' || seen.has(url)) continue
    seen.add(url)
    const list = listOf(key)
    if (!list || !isOfferedUrl(url)) continue
    const ext = fileExt(url)
    release[list].push({ url, ext, label: fileLabel(ext), signature: typeof signature === 'string' ? signature : '' })
  }
  return release
}

/** The release line's date: the "en-US" medium style, or nothing for a date that cannot be read. */
export function releaseDateText(date: string | undefined): string {
  if (!date) return ''
  const parsed = new Date(date)
  return Number.isNaN(parsed.getTime()) ? '' : parsed.toLocaleDateString('en-US', { dateStyle: 'medium' })
}

export type GuideTab = 'windows' | 'linux' | 'macos'

/** The tab shown first for this machine. */
export function firstGuideTab(userAgent: string): GuideTab {
  const agent = userAgent.toLowerCase()
  if (agent.includes('win')) return 'windows'
  if (agent.includes('linux')) return 'linux'
  return 'windows'
}

export async function fetchRelease(url = RELEASE_MANIFEST_URL): Promise<Release> {
  const response = await fetch(url, { cache: 'no-store', referrerPolicy: 'no-referrer' })
  if (!response.ok) throw new Error(`Failed to fetch release manifest: ${response.status}`)
  return readRelease(await response.json())
}
