import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetStartupDuties } from '../shell/startup'
import { resetUpdateState } from '../shell/updates'
import { coreHandlers, renderApp } from '../test/renderApp'
import { cooldownLeftMs, cooldownTitle, newsStore, resetNewsStore, type FeedResponse } from './feeds'
import { htmlBlocks } from './html'
import { relativeAge } from './NewsPage'

describe('HTML blocks', () => {
  it.each([
    ['', []],
    ['   ', []],
    ['<p>One</p> Two <iframe src="https://www.youtube.com/embed/x"></iframe>', ['text', 'text', 'media']],
    ['<div><p>a</p><video src="https://v.example/a.mp4"></video></div>', ['media']],
    ['<form action="/x"><button>Go</button><input value="v"></form>', []],
    ['<p>keep</p><script>alert(1)</script><style>p{}</style><textarea>t</textarea>', ['text']],
  ])('%j gives %j', (raw, types) => {
    expect(htmlBlocks(raw).map((b) => b.type)).toEqual(types)
  })

  it('keeps nothing of a form, its button or their texts', () => {
    const html = htmlBlocks('<p>before</p><form><button>Press me</button></form>').map((b) => b.html).join('')
    expect(html).toBe('<p>before</p>')
  })

  it('leaves no handler, no address of the app, and frames only from https, sandboxed without referrer', () => {
    const blocks = htmlBlocks(
      '<p><img src=x onerror="window.__owned=1"><img src="https://cdn.example/a.png"></p>' +
        '<iframe src="/index.html"></iframe><iframe srcdoc="<script>1</script>" src="https://player.example/v"></iframe>' +
        '<p><a href="javascript:alert(1)">bad</a> <a href="https://wiki.example/">good</a></p>' +
        'a &lt;script&gt; text',
    )
    const html = blocks.map((b) => b.html).join('\n')
    expect(html).not.toMatch(/onerror|srcdoc|javascript:|src="x"|src="\/index/)
    expect(blocks.filter((b) => b.type === 'media')).toHaveLength(1)
    expect(html).toContain('src="https://cdn.example/a.png"')
    const frame = new DOMParser().parseFromString(blocks.find((b) => b.type === 'media')!.html, 'text/html').querySelector('iframe')!
    expect(frame.getAttribute('src')).toBe('https://player.example/v')
    expect(frame.getAttribute('sandbox')).not.toContain('allow-top-navigation')
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer')
    // A bare text is text, never markup.
    expect(blocks.at(-1)).toEqual({ type: 'text', html: 'a &lt;script&gt; text' })
  })
})

describe('feed cooldown and ages', () => {
  const now = Date.parse('2026-05-16T12:00:00Z')
  const data = (cooldownUntil: string) => ({ cooldownUntil }) as FeedResponse
  it.each([
    [null, 'Refresh feed'],
    [data('2026-05-16T11:59:00Z'), 'Refresh feed'],
    [data('not a time'), 'Refresh feed'],
    [data('2026-05-16T12:00:10Z'), 'Next refresh available in 1m'],
    [data('2026-05-16T12:04:01Z'), 'Next refresh available in 5m'],
  ])('%j: %s', (d, title) => {
    expect(cooldownTitle(cooldownLeftMs(d, now))).toBe(title)
  })

  it.each([
    [null, 'Unknown date'],
    ['yesterday-ish', 'Unknown date'],
    ['2026-05-16T09:00:00Z', '3 hours ago'],
    ['2026-05-16T15:00:00Z', 'in 3 hours'],
  ])('published %j reads %s', (stamp, text) => {
    expect(relativeAge(stamp, new Date(now))).toBe(text.replace('3 hours', 'about 3 hours'))
  })
})

describe('news page', () => {
  beforeEach(() => {
    resetStartupDuties()
    resetUpdateState()
    resetNewsStore()
    localStorage.clear()
  })
  afterEach(() => {
    cleanup()
    delete window.__BRENK_IPC__
  })

  const response = (feedId: string, isStale: boolean, titles: string[]): FeedResponse => ({
    feedId,
    label: feedId,
    kind: 'rss',
    fetchedAt: new Date().toISOString(),
    cooldownUntil: new Date(Date.now() + (isStale ? -1 : 120_000)).toISOString(),
    fromCache: true,
    isStale,
    result: {
      title: `${feedId} title`,
      items: titles.map((title) => ({ title, link: `https://x.example/${title}`, summary: `${title} summary`, rawSummary: `<p>${title} body</p>` })),
    },
  })

  it('shows cached copies at once and fetches only a missing or stale tab, once, as it is first shown', async () => {
    const fetched: string[] = []
    const cache: Record<string, FeedResponse | null> = {
      'game-updates': response('game-updates', false, ['Fresh item']),
      news: response('news', true, ['Stale item']),
      events: null,
      official: response('official', false, []),
    }
    const { router } = await renderApp(
      '#/rss',
      coreHandlers({
        rss_get_cached_feed: ({ feedId }) => cache[String(feedId)],
        rss_fetch_feed: ({ feedId }) => {
          fetched.push(String(feedId))
          return { result: response(String(feedId), false, ['Fetched item']), error: null }
        },
        'plugin:opener|open_url': () => null,
      }),
    )
    expect(await screen.findByText('Fresh item')).toBeTruthy()
    await waitFor(() => expect(router.state.location.search).toEqual({ tab: 'game-updates' }))
    expect(fetched).toEqual([])
    fireEvent.click(screen.getByRole('tab', { name: /News & Announcements/ }))
    expect(await screen.findByText('Fetched item')).toBeTruthy()
    expect(fetched).toEqual(['news'])
    expect(localStorage.getItem('brenk:rss:last-tab')).toBe('news')
    fireEvent.click(screen.getByRole('tab', { name: /Events/ }))
    await waitFor(() => expect(fetched).toEqual(['news', 'events']))
    fireEvent.click(screen.getByRole('tab', { name: /News & Announcements/ }))
    fireEvent.click(screen.getByRole('tab', { name: /Official/ }))
    await screen.findByText('No items found for this feed.')
    expect(fetched).toEqual(['news', 'events'])
    expect(screen.getAllByRole('button', { name: 'Refresh' })[0].getAttribute('title')).toMatch(/^Next refresh available in \dm$/)
  })

  it('keeps the cached items when a refresh fails, with the reason above them', async () => {
    await renderApp(
      '#/rss?tab=game-updates',
      coreHandlers({
        rss_get_cached_feed: ({ feedId }) => response(String(feedId), true, ['Old item']),
        rss_fetch_feed: ({ feedId }) => ({ result: response(String(feedId), true, ['Old item']), error: { feedId, reason: 'RSS request failed with status 503 Service Unavailable' } }),
      }),
    )
    expect(await screen.findByText('Feed refresh failed')).toBeTruthy()
    expect(screen.getByText('RSS request failed with status 503 Service Unavailable')).toBeTruthy()
    expect(screen.getByText('Old item')).toBeTruthy()
  })

  it.each([
    ['a summary', { summary: 'Short', rawSummary: '' }, true],
    ['only HTML with text', { summary: '', rawSummary: '<p>Body</p>' }, true],
    ['only HTML the sanitiser removes', { summary: '', rawSummary: '<script>x()</script><form><button>b</button></form>' }, false],
    ['neither', { summary: '', rawSummary: '' }, false],
  ])('an item with %s offers "Read more": %s', async (_, fields, offered) => {
    const item = { title: 'Entry', link: 'https://x.example/e', ...fields }
    await renderApp(
      '#/rss?tab=game-updates',
      coreHandlers({ rss_get_cached_feed: ({ feedId }) => ({ ...response(String(feedId), false, []), result: { title: 't', items: [item] } }) }),
    )
    expect(await screen.findByText('Entry')).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Read more' }) !== null).toBe(offered)
  })

  it("moves a card's age on with the page's clock", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setInterval', 'clearInterval', 'Date'] })
    try {
      const item = { title: 'Entry', link: 'https://x.example/e', summary: 's', rawSummary: '', publishedAt: new Date(Date.now() - 10_000).toISOString() }
      await renderApp(
        '#/rss?tab=game-updates',
        coreHandlers({ rss_get_cached_feed: ({ feedId }) => ({ ...response(String(feedId), false, []), result: { title: 't', items: [item] } }) }),
      )
      expect(await screen.findByText('Entry')).toBeTruthy()
      expect(screen.getByText('less than a minute ago')).toBeTruthy()
      await vi.advanceTimersByTimeAsync(75_000)
      expect(await screen.findByText('1 minute ago')).toBeTruthy()
    } finally {
      vi.useRealTimers()
    }
  })

  const oneItem = (item: Record<string, unknown>) =>
    coreHandlers({ rss_get_cached_feed: ({ feedId }) => ({ ...response(String(feedId), false, []), result: { title: 't', items: [item] } }) })

  it('prepares an entry when the pointer or the focus reaches its card, and the reader opens it without parsing again', async () => {
    const item = { title: 'Patch notes', link: 'https://x.example/p', summary: 's', rawSummary: '<p>Fixed skills</p>' }
    await renderApp('#/rss?tab=game-updates', oneItem(item))
    const button = await screen.findByRole('button', { name: 'Read more' })
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString')
    try {
      fireEvent.pointerEnter(screen.getByTestId('feed-item'))
      const prepared = parse.mock.calls.length
      expect(prepared).toBeGreaterThan(0)
      fireEvent.focus(button)
      fireEvent.click(button)
      const dialog = await screen.findByRole('dialog')
      expect(within(dialog).getByText('Fixed skills')).toBeTruthy()
      expect(parse.mock.calls.length).toBe(prepared)
    } finally {
      parse.mockRestore()
    }
  })

  it("puts an entry's frame in only once it comes near the view", async () => {
    let seen: IntersectionObserverCallback = () => {}
    const observe = vi.fn()
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: IntersectionObserverCallback) {
          seen = callback
        }
        observe = observe
        disconnect() {}
      },
    )
    try {
      const item = { title: 'Video', link: 'https://x.example/v', summary: 's', rawSummary: '<p>Watch</p><iframe src="https://player.example/v"></iframe>' }
      await renderApp('#/rss?tab=game-updates', oneItem(item))
      fireEvent.click(await screen.findByRole('button', { name: 'Read more' }))
      const dialog = await screen.findByRole('dialog')
      expect(within(dialog).getByText('Watch')).toBeTruthy()
      expect(dialog.querySelector('iframe')).toBeNull()
      expect(observe).toHaveBeenCalled()
      act(() => seen([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver))
      expect(dialog.querySelector('iframe')?.getAttribute('src')).toBe('https://player.example/v')
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it.each([
    ['a click', 'click', 0, true],
    ['a middle click', 'auxclick', 1, true],
    ['a right click', 'auxclick', 2, false],
  ])('%s on a link in the reader (%s, button %i) opens it in the system browser, never in the window: %s', async (_, type, button, opens) => {
    const opened: unknown[] = []
    const item = { title: 'Patch notes', link: 'https://x.example/p', summary: 's', rawSummary: '<p>See <a href="https://wiki.example/notes">notes</a></p>' }
    await renderApp(
      '#/rss?tab=game-updates',
      coreHandlers({
        rss_get_cached_feed: ({ feedId }) => ({ ...response(String(feedId), false, []), result: { title: 't', items: [item] } }),
        'plugin:opener|open_url': ({ url }) => {
          opened.push(url)
          return null
        },
      }),
    )
    fireEvent.click(await screen.findByRole('button', { name: 'Read more' }))
    const dialog = await screen.findByRole('dialog')
    const before = window.location.href
    const link = within(dialog).getByText('notes')
    const click = new MouseEvent(type, { bubbles: true, cancelable: true, button })
    link.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(opens)
    if (opens) await waitFor(() => expect(opened).toEqual(['https://wiki.example/notes']))
    else await new Promise((r) => setTimeout(r, 50))
    expect(opened).toEqual(opens ? ['https://wiki.example/notes'] : [])
    expect(window.location.href).toBe(before)
    expect(newsStore.getState().activeNews?.item.title).toBe('Patch notes')
  })
})

vi.setConfig({ testTimeout: 20_000 })
