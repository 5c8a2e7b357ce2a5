import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetStartupDuties } from '../shell/startup'
import { resetUpdateState } from '../shell/updates'
import { coreHandlers, renderApp } from '../test/renderApp'
import { toast } from '../ui/toast'
import { formatMegabytes, isZevtc, mapLimited, reportLink, sortOffered, uploadFile } from './upload'
import { layOutScrollAreas } from '../test/layout'

layOutScrollAreas((element) => element.dataset.virtualList !== undefined)

const file = (name: string, size = 4) => new File([new Uint8Array(size)], name)

describe('choosing files', () => {
  it.each([
    ['a.ZEVTC', true],
    ['b.evtc', false],
    ['c.zevtc', true],
    ['d.zevtc.zip', false],
    ['.zevtc', true],
    ['zevtc', false],
  ])('%s may be uploaded: %s', (name, ok) => {
    expect(isZevtc(name)).toBe(ok)
  })

  it('keeps the offered order on both sides', () => {
    const { accepted, refused } = sortOffered([file('1.zevtc'), file('x.txt'), file('2.ZeVtC'), file('y.evtc')])
    expect(accepted.map((f) => f.name)).toEqual(['1.zevtc', '2.ZeVtC'])
    expect(refused.map((f) => f.name)).toEqual(['x.txt', 'y.evtc'])
  })

  it.each([
    [0, '0.00 MB'],
    [1_048_576, '1.00 MB'],
    [5_505_024, '5.25 MB'],
    [1_058_014, '1.01 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text)
  })
})

describe('upload answers', () => {
  it.each([
    ['permalink first', '{"permalink":"https://dps.report/abc","url":"https://x/y"}', 'https://dps.report/abc'],
    ['url without permalink', '{"url":"http://127.0.0.1:9/r"}', 'http://127.0.0.1:9/r'],
    ['url when permalink is not text', '{"permalink":5,"url":"https://dps.report/u"}', 'https://dps.report/u'],
    ['no link', '{"id":"x"}', undefined],
    ['not JSON', '<html>ok</html>', undefined],
    ['a script address', '{"permalink":"javascript:alert(1)"}', undefined],
    ['a file address', '{"permalink":"file:///etc/passwd"}', undefined],
    ['a bare word', '{"permalink":"dps.report/abc"}', undefined],
    ['a JSON text', '"https://dps.report/abc"', undefined],
  ])('%s', (_, body, link) => {
    expect(reportLink(body)).toBe(link)
  })

  const answer = (status: number, body: string) => () => Promise.resolve(new Response(body, { status }))
  it.each([
    ['a JSON success', answer(200, '{"permalink":"https://dps.report/a"}'), { message: 'a.zevtc uploaded successfully', success: true, link: 'https://dps.report/a' }],
    ['a success that is not JSON', answer(200, 'Thanks!'), { message: 'a.zevtc uploaded successfully', success: true }],
    ['an error status', answer(403, '<b>Encounter is too short</b>'), { message: 'a.zevtc failed: <b>Encounter is too short</b>', success: false }],
    ['a network failure', () => Promise.reject(new TypeError('Load failed')), { message: 'a.zevtc upload error: Load failed', success: false }],
    ['a failure without message', () => Promise.reject('?'), { message: 'a.zevtc upload error: Unknown error', success: false }],
  ])('%s', async (_, send, result) => {
    await expect(uploadFile(file('a.zevtc'), 'http://127.0.0.1:1', send)).resolves.toEqual(result)
  })

  it('posts the file as the form field "file" to /uploadContent with json=1 and generator=ei, nothing else', async () => {
    const send = vi.fn((_url: string, _init: RequestInit) => Promise.resolve(new Response('{}')))
    await uploadFile(file('a.zevtc', 10), 'https://dps.example', send)
    const [url, init] = send.mock.calls[0]
    expect(url).toBe('https://dps.example/uploadContent?json=1&generator=ei')
    expect(init.method).toBe('POST')
    const form = init.body as FormData
    expect([...form.keys()]).toEqual(['file'])
    expect((form.get('file') as File).name).toBe('a.zevtc')
  })

  it('runs two at a time and gives the results in the given order', async () => {
    const releases: Array<() => void> = []
    let running = 0
    let most = 0
    const done = mapLimited([1, 2, 3, 4, 5], 2, (n) => {
      running++
      most = Math.max(most, running)
      return new Promise<number>((resolve) =>
        releases.push(() => {
          running--
          resolve(n * 10)
        }),
      )
    })
    for (let i = 0; i < 5; i++) {
      await Promise.resolve()
      // Finish the newest first: later files finishing early must not reorder results.
      releases.pop()!()
      await Promise.resolve()
    }
    await expect(done).resolves.toEqual([10, 20, 30, 40, 50])
    expect(most).toBe(2)
  })
})

describe('upload page', () => {
  const sent: string[] = []
  beforeEach(() => {
    resetStartupDuties()
    resetUpdateState()
    localStorage.clear()
    sent.length = 0
    window.__BRENK_SERVICES__ = { dpsReport: 'http://127.0.0.1:9' }
  })
  afterEach(() => {
    cleanup()
    delete window.__BRENK_IPC__
    delete window.__BRENK_SERVICES__
  })

  const drop = (names: string[]) =>
    act(async () => {
      fireEvent.drop(screen.getByTestId('upload-drop-area'), { dataTransfer: { files: names.map((n) => file(n, 2_097_152)) } })
    })

  async function page(manual: unknown) {
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (_input, init) => {
      const name = ((init?.body as FormData).get('file') as File).name
      sent.push(name)
      if (name.startsWith('bad')) return new Response('Encounter too short', { status: 400 })
      return new Response(JSON.stringify({ permalink: `https://dps.report/${name}` }))
    })
    await renderApp('#/upload', coreHandlers({ get_setting: ({ key }) => (key === 'manualUploadDpsReport' ? manual : key === 'lastVersion' ? '0.4.3' : null) }))
    await screen.findByRole('heading', { name: 'Upload to DPS.Report' }, { timeout: 15_000 })
  }

  it('adds a.ZEVTC and names b.evtc in the error toast', async () => {
    const error = vi.spyOn(toast, 'error')
    const success = vi.spyOn(toast, 'success')
    await page(true)
    await drop(['a.ZEVTC', 'b.evtc'])
    // Raised after the frame that shows the list.
    await waitFor(() => expect(success).toHaveBeenCalledWith('Added 1 file'))
    const refused = error.mock.calls[0][0] as React.ReactElement<{ children: string }>
    expect(refused.props.children).toBe('Invalid files detected. Only .zevtc files are allowed.\nInvalid files: b.evtc')
    expect(screen.getByText('Selected DPS.Report files (1)')).toBeTruthy()
    expect(within(screen.getByTestId('upload-files')).getByText('2.00 MB')).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Upload 1 File to DPS.Report' })).toBeTruthy()
  })

  it('lists two hundred files with only a screenful of lines in the document; removing one drops that file', async () => {
    await page(true)
    const files = Array.from({ length: 200 }, (_, i) => file(`log-${i}.zevtc`, 1024))
    await act(async () => {
      fireEvent.drop(screen.getByTestId('upload-drop-area'), { dataTransfer: { files } })
    })
    expect(screen.getByText('Selected DPS.Report files (200)')).toBeTruthy()
    const lines = () => within(screen.getByTestId('upload-files')).getAllByRole('listitem')
    expect(lines().length).toBeLessThan(50)
    expect(lines()[0].getAttribute('aria-setsize')).toBe('200')
    fireEvent.click(screen.getByRole('button', { name: 'Remove log-1.zevtc' }))
    expect(screen.getByText('Selected DPS.Report files (199)')).toBeTruthy()
    expect(lines().slice(0, 3).map((li) => li.textContent)).toEqual(['log-0.zevtc0.00 MB', 'log-2.zevtc0.00 MB', 'log-3.zevtc0.00 MB'])
  })

  it('with manual uploads off sends nothing and keeps the selection', async () => {
    const error = vi.spyOn(toast, 'error')
    await page(false)
    await drop(['a.zevtc'])
    fireEvent.click(screen.getByRole('button', { name: 'Upload 1 File to DPS.Report' }))
    await waitFor(() => expect(error).toHaveBeenCalledWith('Manual DPS.Report uploads are disabled in settings'), { timeout: 15_000 })
    expect(sent).toEqual([])
    expect(screen.getByText('Selected DPS.Report files (1)')).toBeTruthy()
  })

  it('a failing and a succeeding file give both toasts, results in selection order, and an empty selection', async () => {
    const error = vi.spyOn(toast, 'error')
    const success = vi.spyOn(toast, 'success')
    await page(true)
    await drop(['bad.zevtc', 'good.zevtc', 'extra.zevtc'])
    fireEvent.click(screen.getByRole('button', { name: 'Remove extra.zevtc' }))
    fireEvent.click(screen.getByRole('button', { name: 'Upload 2 Files to DPS.Report' }))
    await screen.findByTestId('upload-results', {}, { timeout: 15_000 })
    const lines = within(screen.getByTestId('upload-results')).getAllByRole('listitem').map((li) => li.textContent)
    expect(lines).toEqual(['bad.zevtc failed: Encounter too short', 'good.zevtc uploaded successfully'])
    expect(success).toHaveBeenCalledWith('Successfully uploaded 1 file')
    expect(error).toHaveBeenCalledWith('Failed to upload 1 file')
    expect(screen.queryByText(/Selected DPS.Report files/)).toBeNull()
    expect(screen.getAllByRole('button', { name: 'Open report' })).toHaveLength(1)
  })
})
