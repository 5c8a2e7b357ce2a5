import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetStartupDuties } from '../shell/startup'
import { resetUpdateState } from '../shell/updates'
import { coreHandlers, renderApp } from '../test/renderApp'
import { fetchRelease, fileExt, fileLabel, firstGuideTab, isOfferedUrl, readRelease, releaseDateText } from './manifest'

describe('reading the release manifest', () => {
  it.each([
    ['https://h/brenk_0.4.3_x64-setup.exe', 'exe', 'Windows (.exe)'],
    ['https://h/brenk_0.4.3_x64_en-US.msi', 'msi', 'Windows (.msi)'],
    ['https://h/brenk-0.4.3-1-x86_64.pkg.tar.zst', 'pkg.tar.zst', 'Arch (.pkg.tar.zst)'],
    ['https://h/brenk_0.4.3_amd64.deb', 'deb', 'Debian (.deb)'],
    ['https://h/brenk-0.4.3-1.x86_64.rpm', 'rpm', 'Fedora (.rpm)'],
    ['https://h/brenk_0.4.3_aarch64.dmg', 'dmg', 'macOS (.dmg)'],
    ['https://h/brenk_0.4.3_amd64.AppImage', 'AppImage', 'APPIMAGE'],
    ['https://h/brenk.tar.gz', 'gz', 'GZ'],
  ])('%s is "%s", labelled "%s"', (url, ext, label) => {
    expect(fileExt(url)).toBe(ext)
    expect(fileLabel(ext)).toBe(label)
  })

  it.each([
    ['https://download.example/a.deb', true],
    ['http://127.0.0.1:8080/a.deb', true],
    ['http://localhost/a.deb', true],
    ['http://[::1]:9/a.deb', true],
    ['http://download.example/a.deb', false],
    ['ftp://download.example/a.deb', false],
    ['javascript:alert(1)//.deb', false],
    ['not a url', false],
  ])('%s offered: %s', (url, offered) => {
    expect(isOfferedUrl(url)).toBe(offered)
  })

  it('sorts the files by system in the manifest order, each URL once, other systems and plain http left out', () => {
    const release = readRelease({
      version: '0.4.3',
      pub_date: '2026-11-02T10:00:00Z',
      notes: 'fixes',
      platforms: {
        'linux-x86_64-deb': { url: 'https://h/brenk_0.4.3_amd64.deb', signature: 's1' },
        'linux-x86_64': { url: 'https://h/brenk_0.4.3_amd64.deb', signature: 's1' },
        'windows-x86_64': { url: 'https://h/brenk_0.4.3_x64-setup.exe', signature: 's2' },
        'darwin-aarch64': { url: 'https://h/brenk_0.4.3_aarch64.dmg', signature: 's3' },
        'freebsd-x86_64': { url: 'https://h/brenk.txz', signature: 's4' },
        'linux-x86_64-rpm': { url: 'http://mirror.example/brenk.rpm', signature: 's5' },
        'linux-aarch64': { signature: 'no url' },
      },
    })
    expect(release.version).toBe('0.4.3')
    expect(release.releaseDate).toBe('2026-11-02T10:00:00Z')
    expect(release.notes).toBe('fixes')
    expect(release.linux).toEqual([{ url: 'https://h/brenk_0.4.3_amd64.deb', ext: 'deb', label: 'Debian (.deb)', signature: 's1' }])
    expect(release.windows.map((f) => f.label)).toEqual(['Windows (.exe)'])
    expect(release.macos.map((f) => f.ext)).toEqual(['dmg'])
  })

  it.each([
    ['no version', {}, 'unknown'],
    ['a version of another type', { version: 3 }, 'unknown'],
    ['not an object', 'oops', 'unknown'],
  ])('%s reads as version "%s" with no files', (_, manifest, version) => {
    expect(readRelease(manifest)).toMatchObject({ version, windows: [], linux: [], macos: [] })
  })

  it.each([
    ['2026-11-02T10:00:00Z', 'Nov 2, 2026'],
    ['yesterday-ish', ''],
    [undefined, ''],
  ])('release date %s reads "%s"', (date, text) => {
    expect(releaseDateText(date)).toBe(text)
  })

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'windows'],
    // "darwin" holds "win": the Windows tab, as the rule reads.
    ['Darwin/23.0', 'windows'],
  ])('user agent %s shows %s first', (agent, tab) => {
    expect(firstGuideTab(agent)).toBe(tab)
  })
})

describe('fetching the manifest from the download host', () => {
  let server: Server
  let base = ''
  const answers = new Map<string, [number, string]>()
  beforeAll(async () => {
    server = createServer((request, response) => {
      const [status, body] = answers.get(request.url ?? '') ?? [404, 'missing']
      response.writeHead(status, { 'content-type': 'application/json' })
      response.end(body)
    })
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  })
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())))

  it('reads an answer of 200 and fails any other status with its number', async () => {
    answers.set('/ok.json', [200, JSON.stringify({ version: '1.2.3', platforms: { 'windows-x86_64': { url: 'https://h/a.msi', signature: '' } } })])
    answers.set('/gone.json', [503, 'busy'])
    await expect(fetchRelease(`${base}/ok.json`)).resolves.toMatchObject({ version: '1.2.3', windows: [{ label: 'Windows (.msi)' }] })
    await expect(fetchRelease(`${base}/gone.json`)).rejects.toThrow('Failed to fetch release manifest: 503')
    await expect(fetchRelease(`${base}/nothing.json`)).rejects.toThrow('Failed to fetch release manifest: 404')
  })
})

describe('installation guide page', () => {
  beforeEach(() => {
    resetStartupDuties()
    resetUpdateState()
    localStorage.clear()
  })
  afterEach(() => {
    cleanup()
    delete window.__BRENK_IPC__
  })

  const manifest = {
    version: '0.4.3',
    pub_date: '2026-11-02T10:00:00Z',
    platforms: {
      'windows-x86_64': { url: 'https://h/brenk_0.4.3_x64-setup.exe', signature: '' },
      'windows-x86_64-msi': { url: 'https://h/brenk_0.4.3_x64.msi', signature: '' },
      'windows-x86_64-nsis': { url: 'https://h/brenk_0.4.3_x64-setup.exe', signature: '' },
      'linux-x86_64-deb': { url: 'https://h/brenk_0.4.3_amd64.deb', signature: '' },
      'darwin-aarch64': { url: 'https://h/brenk_0.4.3_aarch64.dmg', signature: '' },
    },
  }

  it('shows the release line and one button per distinct file', async () => {
    const fetched = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(JSON.stringify(manifest), { status: 200 }))
    await renderApp('#/app', coreHandlers())
    expect(await screen.findByText('Latest version: 0.4.3 · Nov 2, 2026')).toBeTruthy()
    expect(String(fetched.mock.calls[0][0])).toMatch(/^https:\/\/.*\/releases\/latest\.json$/)
    // jsdom's agent names Linux: that tab first, with its Debian download.
    expect(screen.getByRole('tab', { name: 'Linux' }).getAttribute('aria-selected')).toBe('true')
    expect(screen.getAllByTestId('download').map((a) => a.textContent)).toEqual(['Debian (.deb)'])
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Fedora / RHEL' }))
    await waitFor(() => expect(screen.queryAllByTestId('download')).toEqual([]))
    expect(screen.getByText('sudo dnf install ./brenk-*.rpm')).toBeTruthy()
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Windows' }))
    await waitFor(() => expect(screen.getAllByTestId('download').map((a) => a.textContent)).toEqual(['Windows (.exe)', 'Windows (.msi)']))
    expect(screen.getAllByTestId('download').every((a) => a.hasAttribute('download'))).toBe(true)
  })

  it('a failed fetch says so, after its retries, and offers no download', async () => {
    const fetched = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('busy', { status: 502 }))
    await renderApp('#/app', coreHandlers())
    expect(await screen.findByText('Loading…')).toBeTruthy()
    expect(await screen.findByText('Could not fetch release info', {}, { timeout: 20_000 })).toBeTruthy()
    expect(fetched).toHaveBeenCalledTimes(3)
    expect(screen.queryAllByTestId('download')).toEqual([])
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'macOS' }))
    await waitFor(() => expect(within(screen.getByRole('tabpanel')).getByRole('status', { name: 'Download (.dmg)' })).toBeTruthy())
  })

  it('copies a command line and says so', async () => {
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(JSON.stringify(manifest), { status: 200 }))
    const written: string[] = []
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void written.push(text) } })
    await renderApp('#/app', coreHandlers())
    await screen.findByText('sudo apt install ./brenk-*.deb')
    const row = screen.getByText('sudo apt install ./brenk-*.deb').parentElement!
    fireEvent.click(within(row).getByRole('button', { name: 'Copy to clipboard' }))
    expect(await screen.findByText('Copied to clipboard')).toBeTruthy()
    expect(written).toEqual(['sudo apt install ./brenk-*.deb'])
  })
})
