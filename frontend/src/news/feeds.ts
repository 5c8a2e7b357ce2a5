import { create } from 'zustand'
import { errorText, invoke } from '../bridge'
import { earlyAnswer } from '../shell/earlyAnswer'
import type { HtmlBlock } from './html'

export const FEEDS = [
  { id: 'game-updates', label: 'Game Updates' },
  { id: 'news', label: 'News & Announcements' },
  { id: 'events', label: 'Events' },
  { id: 'official', label: 'Official' },
] as const
export type FeedId = (typeof FEEDS)[number]['id']
export const FEED_IDS: FeedId[] = FEEDS.map((f) => f.id)

export interface FeedItem {
  title: string
  link: string
  summary: string
  rawSummary: string
  publishedAt?: string | null
  author?: string | null
}

export interface FeedResponse {
  feedId: string
  label: string
  kind: string
  fetchedAt: string
  cooldownUntil: string
  fromCache: boolean
  isStale: boolean
  result: { title: string; items: FeedItem[] }
}

export interface FeedState {
  data: FeedResponse | null
  error: string | null
  isRefreshing: boolean
  cacheLoaded: boolean
}

const startState = (): FeedState => ({ data: null, error: null, isRefreshing: false, cacheLoaded: false })
const perFeed = <T>(make: () => T) => Object.fromEntries(FEED_IDS.map((id) => [id, make()])) as Record<FeedId, T>

interface NewsStore {
  activeTab: FeedId
  feedStates: Record<FeedId, FeedState>
  cacheIndexLoaded: boolean
  visitedTabs: Record<FeedId, boolean>
  activeNews: { item: FeedItem; blocks: HtmlBlock[] } | null
  setActiveTab: (tab: FeedId) => void
  setActiveNews: (news: NewsStore['activeNews']) => void
  loadCache: () => Promise<void>
  refresh: (feed: FeedId) => Promise<void>
  /** Marks `feed` shown; on its first showing a missing or stale copy is fetched. */
  visit: (feed: FeedId) => void
}

export const newsStore = create<NewsStore>((set, get) => {
  const patch = (feed: FeedId, change: Partial<FeedState>) =>
    set((s) => ({ feedStates: { ...s.feedStates, [feed]: { ...s.feedStates[feed], ...change } } }))
  return {
    activeTab: 'game-updates',
    feedStates: perFeed(startState),
    cacheIndexLoaded: false,
    visitedTabs: perFeed(() => false),
    activeNews: null,
    setActiveTab: (activeTab) => set({ activeTab }),
    setActiveNews: (activeNews) => set({ activeNews }),
    loadCache: async () => {
      await Promise.all(
        FEED_IDS.map(async (feed) => {
          try {
            const data = await invoke<FeedResponse | null>('rss_get_cached_feed', { feedId: feed })
            patch(feed, { cacheLoaded: true, data: data ?? null, error: null, isRefreshing: false })
          } catch (error) {
            patch(feed, { cacheLoaded: true, data: null, error: errorText(error, 'Failed to load cache'), isRefreshing: false })
          }
        }),
      )
      set({ cacheIndexLoaded: true })
    },
    refresh: async (feed) => {
      patch(feed, { error: null, isRefreshing: true })
      try {
        const outcome = await invoke<{ result: FeedResponse | null; error: { reason?: string } | null }>('rss_fetch_feed', { feedId: feed })
        patch(feed, {
          cacheLoaded: true,
          data: outcome?.result ?? get().feedStates[feed].data,
          error: outcome?.error?.reason ?? null,
          isRefreshing: false,
        })
      } catch (error) {
        patch(feed, { cacheLoaded: true, error: errorText(error, 'Failed to refresh feed'), isRefreshing: false })
      }
    },
    visit: (feed) => {
      const s = get()
      if (!s.cacheIndexLoaded || s.visitedTabs[feed]) return
      set({ visitedTabs: { ...s.visitedTabs, [feed]: true } })
      const data = s.feedStates[feed].data
      if (!data || data.isStale) void get().refresh(feed)
    },
  }
})

const early = earlyAnswer<void>()

/** Reads the cached copies on entering the route (at `enteredAt` on the page clock), while the page's code still loads. */
export function prefetchNewsCache(enteredAt: number) {
  early.ask(enteredAt, () => newsStore.getState().loadCache())
}

/** The mount's read of the four cached copies: the one started on entering, else a new one. */
export function loadNewsCache(): Promise<void> {
  return early.take() ?? newsStore.getState().loadCache()
}

export function resetNewsStore() {
  early.forget()
  newsStore.setState({
    activeTab: 'game-updates',
    feedStates: perFeed(startState),
    cacheIndexLoaded: false,
    visitedTabs: perFeed(() => false),
    activeNews: null,
  })
}

/** Milliseconds until a feed may be refreshed again: 0 without data or with an unreadable time. */
export function cooldownLeftMs(data: FeedResponse | null, nowMs: number): number {
  if (!data) return 0
  const until = Date.parse(data.cooldownUntil)
  if (Number.isNaN(until)) return 0
  return Math.max(0, until - nowMs)
}

/** The refresh button's title. */
export function cooldownTitle(leftMs: number): string {
  if (leftMs <= 0) return 'Refresh feed'
  return `Next refresh available in ${Math.max(1, Math.ceil(leftMs / 60_000))}m`
}
