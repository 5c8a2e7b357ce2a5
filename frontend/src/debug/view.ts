/** The tabs of the explorer that list items, in display order. */
export const LIST_TABS = ['agents', 'skills', 'events', 'strikes', 'buffs', 'breakbar', 'effects', 'markers', 'missiles', 'positions', 'status', 'metadata'] as const
export type ListTab = (typeof LIST_TABS)[number]
export type Tab = ListTab | 'eiJson'

export type Item = Record<string, unknown>

/** Which transformed event kinds each typed tab lists. */
export const TAB_KINDS: Record<Exclude<ListTab, 'agents' | 'skills' | 'events'>, readonly string[]> = {
  strikes: ['Strike'],
  buffs: ['BuffApply', 'BuffRemove', 'BuffDamage', 'BuffInitial'],
  breakbar: ['BreakbarState', 'BreakbarPercent'],
  effects: ['Effect45', 'Effect51', 'EffectGroundCreate', 'EffectGroundRemove', 'EffectAgentCreate'],
  markers: ['SquadMarker', 'AgentMarker'],
  missiles: ['MissileCreate', 'MissileLaunch', 'MissileRemove'],
  positions: ['Position', 'Velocity', 'Facing'],
  status: ['ChangeUp', 'ChangeDead', 'ChangeDown', 'Spawn', 'Despawn'],
  metadata: ['SkillInfo', 'SkillTiming', 'BuffInfo', 'ArcBuild'],
}

export interface DebugView {
  summary: { path: string; eliteInsightsAvailable: boolean }
  tabs: Record<ListTab, Item[]>
  eiJson: unknown
}

const isItem = (value: unknown): value is Item => typeof value === 'object' && value !== null && !Array.isArray(value)

function items(list: unknown): Item[] {
  return Array.isArray(list) ? list.filter(isItem) : []
}

/** Classifies a debug payload once: the raw lists, and the transformed events by kind. */
export function buildDebugView(payload: unknown): DebugView {
  const p = isItem(payload) ? payload : {}
  const raw = isItem(p.evtcParseRaw) ? p.evtcParseRaw : {}
  const transformed = isItem(p.evtcParseTransformed) ? p.evtcParseTransformed : {}
  const tabOfKind = new Map<string, ListTab>()
  for (const [tab, kinds] of Object.entries(TAB_KINDS)) for (const kind of kinds) tabOfKind.set(kind, tab as ListTab)
  const tabs = Object.fromEntries(LIST_TABS.map((tab) => [tab, [] as Item[]])) as Record<ListTab, Item[]>
  tabs.agents = items(raw.agents)
  tabs.skills = items(raw.skills)
  tabs.events = items(raw.events)
  for (const event of items(transformed.events)) {
    const tab = typeof event.kind === 'string' ? tabOfKind.get(event.kind) : undefined
    if (tab) tabs[tab].push(event)
  }
  const eiJson = p.eliteInsightsJson ?? null
  const eiJsonPath = typeof p.eiJsonPath === 'string' ? p.eiJsonPath : ''
  return {
    summary: { path: typeof p.path === 'string' ? p.path : '', eliteInsightsAvailable: eiJson !== null || eiJsonPath !== '' },
    tabs,
    eiJson,
  }
}

export const CACHE_TTL_MS = 3_600_000
export const CACHE_MAX_ENTRIES = 3

interface CacheEntry {
  expires: number
  view: DebugView
}

/**
 * The explorer's views by log for the life of the window, each an hour. A
 * view holds every event of a log, so the cache keeps only the few most
 * recently used and drops expired ones whenever it stores one.
 */
export class DebugViewCache {
  private readonly entries = new Map<string, CacheEntry>()
  private readonly now: () => number

  constructor(now: () => number = Date.now) {
    this.now = now
  }

  get(key: string): DebugView | null {
    const entry = this.entries.get(key)
    if (!entry) return null
    this.entries.delete(key)
    if (entry.expires <= this.now()) return null
    this.entries.set(key, entry) // most recently used last
    return entry.view
  }

  set(key: string, view: DebugView): void {
    const now = this.now()
    for (const [k, entry] of this.entries) if (entry.expires <= now) this.entries.delete(k)
    this.entries.delete(key)
    this.entries.set(key, { expires: now + CACHE_TTL_MS, view })
    while (this.entries.size > CACHE_MAX_ENTRIES) this.entries.delete(this.entries.keys().next().value as string)
  }

  keys(): string[] {
    return [...this.entries.keys()]
  }
}

export const debugViewCache = new DebugViewCache()
