import { memo, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react'
import { formatDistance } from 'date-fns'
import { useNavigate, useSearch } from '@tanstack/react-router'
import { errorText, openUrl } from '../bridge'
import { dateFormat } from '../locale/formats'
import { RSS_TAB_STORAGE_KEY } from '../shell/paletteState'
import { Icon } from '../icons'
import { Dialog } from '../ui/Dialog'
import { Tip } from '../ui/Tip'
import { toast } from '../ui/toast'
import { cooldownLeftMs, cooldownTitle, FEEDS, loadNewsCache, newsStore, type FeedId, type FeedItem, type FeedState } from './feeds'
import { useMinute, useNow } from './clock'
import { itemBlocks } from './html'

/** "3 hours ago" style age, or "Unknown date" when the time cannot be read. */
export function relativeAge(stamp: string | null | undefined, now = new Date()): string {
  if (!stamp) return 'Unknown date'
  const date = new Date(stamp)
  if (Number.isNaN(date.getTime())) return 'Unknown date'
  return formatDistance(date, now, { addSuffix: true })
}

function fullDate(stamp: string | null | undefined): string {
  if (!stamp) return 'Unknown date'
  const date = new Date(stamp)
  return Number.isNaN(date.getTime()) ? 'Unknown date' : dateFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(date)
}

function openLink(url: string) {
  openUrl(url).catch((error) => {
    toast.error(errorText(error, 'Failed to open link'))
  })
}

/**
 * Every link in the reader opens in the system browser, never in the window:
 * on a click (or Enter, which the browser turns into a click) and on a middle
 * click. Other buttons (a right click) open nothing.
 */
function followLink(event: ReactMouseEvent<HTMLElement>) {
  if (event.type === 'auxclick' && event.button !== 1) return
  const anchor = (event.target as Element).closest?.('a')
  if (!anchor) return
  event.preventDefault()
  const href = anchor.getAttribute('href')
  if (href && /^(https?:|mailto:)/i.test(href)) openLink(href)
}

/** "3 minutes ago" of a feed's fetch, kept current by its own clock. */
function Since({ stamp }: { stamp: string }) {
  const now = useNow()
  return <>{relativeAge(stamp, new Date(now))}</>
}

/** The refresh button of a feed with data, disabled (and titled) while the feed's cooldown runs. */
function RefreshButton({ data, isRefreshing, onRefresh }: { data: FeedState['data']; isRefreshing: boolean; onRefresh: () => void }) {
  const left = cooldownLeftMs(data, useNow())
  return (
    <button type="button" className="btn btn-sm" disabled={isRefreshing || left > 0} title={cooldownTitle(left)} onClick={onRefresh}>
      Refresh
    </button>
  )
}

function Age({ stamp, age = relativeAge(stamp) }: { stamp: string | null | undefined; age?: string }) {
  return (
    <Tip label={fullDate(stamp)} side="top">
      <span className="text-xs opacity-70" tabIndex={0}>
        {age}
      </span>
    </Tip>
  )
}

/**
 * One entry of a feed. Its HTML is parsed and sanitised once, when the
 * pointer or the focus first reaches the card (so the reader opens with its
 * blocks ready), or up front when there is no summary to decide whether it
 * has anything to read: a tab of many items stays cheap to show and to
 * redraw. `age` is worked out by the panel once a minute: a card draws again
 * only when the text of its age moves on. Cards out of view are neither laid
 * out nor painted until scrolled to.
 */
const ItemCard = memo(function ItemCard({ item, age }: { item: FeedItem; age: string }) {
  const blocks = useMemo(() => (item.summary ? null : itemBlocks(item)), [item])
  const prepare = () => void itemBlocks(item)
  const read = () => newsStore.getState().setActiveNews({ item, blocks: itemBlocks(item) })
  return (
    <article
      className="flex flex-col gap-1 rounded-box border border-base-300 p-3 [contain-intrinsic-size:auto_9rem] [content-visibility:auto]"
      data-testid="feed-item"
      onPointerEnter={prepare}
      onFocus={prepare}
    >
      <h3 className="font-semibold text-accent">{item.title || item.link}</h3>
      <div className="flex items-center gap-2">
        <Age stamp={item.publishedAt} age={age} />
        {item.author && <span className="text-xs opacity-70">By {item.author}</span>}
        <button type="button" className="btn btn-ghost btn-xs" onClick={() => openLink(item.link)}>
          Open link
        </button>
      </div>
      {(item.summary || (blocks !== null && blocks.length > 0)) && (
        <>
          <p className="line-clamp-3 text-sm opacity-90">{item.summary}</p>
          <div>
            <button type="button" className="btn btn-xs" onClick={read}>
              Read more
            </button>
          </div>
        </>
      )}
    </article>
  )
})

/**
 * A feed's tab. Its clocks live in the parts that show a time (the fetch's
 * age, the cooldown); the panel itself draws again once a minute, for the
 * items' ages.
 */
function FeedPanel({ feed, label, state }: { feed: FeedId; label: string; state: FeedState }) {
  const minute = useMinute()
  const { data, error, isRefreshing, cacheLoaded } = state
  const refresh = () => void newsStore.getState().refresh(feed)
  const items = useMemo(() => data?.result?.items ?? [], [data])
  const ages = useMemo(() => {
    const now = new Date()
    return items.map((item) => relativeAge(item.publishedAt, now))
  }, [items, minute])
  const status = !cacheLoaded ? (
    'Loading cache…'
  ) : !data ? (
    'No cache yet'
  ) : (
    <>
      {data.fromCache ? 'Cached' : 'Updated'} <Since stamp={data.fetchedAt} />
    </>
  )
  return (
    <section aria-label={label} className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <div>
          <h2 className="text-lg font-semibold">{data?.result?.title || label}</h2>
          <div className="flex items-center gap-2 text-sm opacity-70">
            <span>{status}</span>
            {isRefreshing && (
              <span className="flex items-center gap-1">
                <Icon name="loading" size="xs" className="animate-spin" decorative />
                Refreshing…
              </span>
            )}
          </div>
        </div>
        <RefreshButton data={data} isRefreshing={isRefreshing} onRefresh={refresh} />
      </div>
      {error && (
        <div role="alert" className="rounded-box border border-error/50 bg-error/10 p-3 text-sm">
          <div className="font-semibold">Feed refresh failed</div>
          <div>{error}</div>
          {data && (
            <div className="opacity-70">
              Showing cached content from <Since stamp={data.fetchedAt} />.
            </div>
          )}
        </div>
      )}
      {!cacheLoaded && !data ? (
        <div className="flex items-center gap-2 opacity-70">
          <Icon name="loading" size="sm" className="animate-spin" decorative />
          Loading cached feed…
        </div>
      ) : !data ? (
        !isRefreshing && (
          <div className="flex flex-col items-center gap-2 p-8 opacity-80">
            <p>No items found for this feed yet.</p>
            <button type="button" className="btn btn-sm" onClick={refresh}>
              Refresh
            </button>
          </div>
        )
      ) : items.length === 0 ? (
        <div className="flex flex-col items-center gap-2 p-8 opacity-80">
          <p>No items found for this feed.</p>
          <RefreshButton data={data} isRefreshing={isRefreshing} onRefresh={refresh} />
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          {items.map((item, i) => (
            <ItemCard key={`${item.link}-${i}`} item={item} age={ages[i]} />
          ))}
        </div>
      )}
    </section>
  )
}

/**
 * A frame or video of an entry. It is put in once the reader has been drawn
 * and the block comes near the view: creating a frame is the dearest part of
 * an entry, and one further down need not slow the reader's opening.
 */
function MediaBlock({ html }: { html: string }) {
  const box = useRef<HTMLDivElement>(null)
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined')
  useEffect(() => {
    const el = box.current
    if (near || !el) return
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { rootMargin: '200px' })
    observer.observe(el)
    return () => observer.disconnect()
  }, [near])
  return (
    <div
      ref={box}
      className="aspect-video w-full bg-black [&_iframe]:h-full [&_iframe]:w-full [&_video]:h-full [&_video]:w-full"
      dangerouslySetInnerHTML={near ? { __html: html } : undefined}
    />
  )
}

function Reader() {
  const news = newsStore((s) => s.activeNews)
  const body = useRef<HTMLDivElement>(null)
  return (
    <Dialog
      open={news !== null}
      onOpenChange={(open) => !open && newsStore.getState().setActiveNews(null)}
      title={news?.item.title ?? ''}
      className="w-[min(56rem,calc(100vw-2rem))]"
      focusSelf
    >
      {news && (
        <>
          <div className="flex items-center gap-2">
            <Age stamp={news.item.publishedAt} />
            {news.item.author && <span className="text-xs opacity-70">By {news.item.author}</span>}
          </div>
          <div
            ref={body}
            data-testid="news-reader-body"
            className="news-body flex flex-col gap-3 [&_a]:link [&_h1]:text-xl [&_h2]:text-lg [&_h3]:font-semibold [&_img]:w-full [&_ol]:list-decimal [&_ol]:pl-5 [&_ul]:list-disc [&_ul]:pl-5"
            onClick={followLink}
            onAuxClick={followLink}
          >
            {news.blocks.map((block, i) =>
              block.type === 'media' ? (
                <MediaBlock key={i} html={block.html} />
              ) : (
                <div key={i} dangerouslySetInnerHTML={{ __html: block.html }} />
              ),
            )}
          </div>
        </>
      )}
    </Dialog>
  )
}

export function NewsPage() {
  const search = useSearch({ from: '/rss' }) as { tab?: FeedId }
  const navigate = useNavigate()
  const activeTab = newsStore((s) => s.activeTab)
  const feedStates = newsStore((s) => s.feedStates)
  const cacheIndexLoaded = newsStore((s) => s.cacheIndexLoaded)
  const shown: FeedId = search.tab ?? activeTab ?? FEEDS[0].id

  useEffect(() => {
    if (!search.tab) void navigate({ to: '/rss', search: { tab: 'game-updates' }, replace: true })
  }, [search.tab, navigate])

  useEffect(() => {
    void loadNewsCache()
  }, [])

  useEffect(() => {
    newsStore.getState().setActiveTab(shown)
    try {
      localStorage.setItem(RSS_TAB_STORAGE_KEY, shown)
    } catch {
      // Without storage the palette opens the first tab.
    }
  }, [shown])

  useEffect(() => {
    if (cacheIndexLoaded) newsStore.getState().visit(shown)
  }, [cacheIndexLoaded, shown])

  const feed = FEEDS.find((f) => f.id === shown) ?? FEEDS[0]
  return (
    <div className="flex flex-col gap-4 p-6">
      <div role="tablist" aria-label="Feeds" className="tabs tabs-box">
        {FEEDS.map((f) => (
          <button
            key={f.id}
            type="button"
            role="tab"
            aria-selected={f.id === shown}
            className={`tab gap-1 uppercase ${f.id === shown ? 'tab-active' : ''}`}
            onClick={() => void navigate({ to: '/rss', search: { tab: f.id } })}
          >
            {f.label}
            {feedStates[f.id].isRefreshing && <Icon name="loading" size="xs" className="animate-spin" decorative />}
          </button>
        ))}
      </div>
      <FeedPanel key={feed.id} feed={feed.id} label={feed.label} state={feedStates[feed.id]} />
      <Reader />
    </div>
  )
}
