import type { Item, ListTab } from './view'

const NA = 'n/a'

const num = (value: unknown): string => (typeof value === 'number' && Number.isFinite(value) ? String(value) : NA)
const val = (value: unknown): string => (value === undefined || value === null ? NA : typeof value === 'object' ? JSON.stringify(value) : String(value))
const ref = (value: unknown, field = 'id'): string => (value && typeof value === 'object' ? num((value as Item)[field]) : NA)
const fixed = (value: unknown, digits: number): string => (typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : NA)

function position(value: unknown): string | null {
  if (!value || typeof value !== 'object') return null
  const p = value as Item
  return `(${fixed(p.x, 1)}, ${fixed(p.y, 1)}, ${fixed(p.z, 1)})`
}

function marker(value: unknown): string {
  if (typeof value === 'string') return value
  if (value && typeof value === 'object' && typeof (value as Item).Unknown === 'number') return `Unknown(${(value as Item).Unknown})`
  return val(value)
}

const instanceLine = (e: Item) => `instance=${ref(e.agent, 'instance_id')} master=${e.agent && typeof e.agent === 'object' && (e.agent as Item).master_instance_id !== undefined ? ref(e.agent, 'master_instance_id') : '0'}`

export interface TabText {
  title: string
  placeholder: string
  empty: string
  /** The label line after "{i}. ". */
  label: (e: Item) => string
  summary: (e: Item) => string
}

export const TAB_TEXT: Record<ListTab, TabText> = {
  agents: {
    title: 'Agents',
    placeholder: 'Search by agent name, id, profession, elite',
    empty: 'No agents in evtc_parse payload.',
    label: (e) => (Array.isArray(e.name) ? e.name.map(String).join(' | ') : 'Unnamed'),
    summary: (e) => `id=${val(e.id)} profession=${val(e.profession)} elite=${val(e.is_elite)}`,
  },
  skills: {
    title: 'Skills',
    placeholder: 'Search by skill name or id',
    empty: 'No skills in evtc_parse payload.',
    label: (e) => (e.name === undefined || e.name === null ? 'Unnamed skill' : String(e.name)),
    summary: (e) => `id=${val(e.id)}`,
  },
  events: {
    title: 'Events',
    placeholder: 'Search by skill, src, dst, state, value',
    empty: 'No events in evtc_parse payload.',
    label: (e) => `t=${num(e.time)} skill=${num(e.skill_id)} state=${val(e.is_statechange)}`,
    summary: (e) => `src=${num(e.src_agent)} dst=${num(e.dst_agent)} value=${num(e.value)} buff_dmg=${num(e.buff_dmg)}`,
  },
  strikes: {
    title: 'Strikes',
    placeholder: 'Search by strike type (Normal/Crit/Block...), skill id, damage, source',
    empty: 'No strike events in transformed evtc_parse payload.',
    label: (e) => `t=${num(e.time)} skill=${num(e.skill_id)} [${val(e.strike)}] dmg=${num(e.total_damage)}`,
    summary: (e) =>
      `src=${ref(e.source)} tgt=${ref(e.target)} shield=${typeof e.shield_damage === 'number' ? e.shield_damage : 0} downed=${e.target_downed === true ? 'yes' : 'no'}`,
  },
  buffs: {
    title: 'Buffs',
    placeholder: 'Search by kind (BuffApply/BuffRemove/BuffDamage/BuffInitial), skill id, source, target',
    empty: 'No buff events in transformed evtc_parse payload.',
    label: (e) => `[${val(e.kind)}] t=${num(e.time)} skill=${num(e.skill_id)}${e.kind === 'BuffDamage' ? ` dmg=${num(e.damage)}` : ''}`,
    summary: (e) => {
      const base = `src=${ref(e.source)} tgt=${ref(e.target)}`
      if (e.kind === 'BuffApply' || e.kind === 'BuffInitial') {
        const apply = e.apply && typeof e.apply === 'object' ? (e.apply as Item) : {}
        return `${base} dur=${num(apply.duration ?? apply.new_duration)}`
      }
      if (e.kind === 'BuffRemove') return `${base} removed_dur=${num(e.removed_duration)}`
      return base
    },
  },
  breakbar: {
    title: 'Breakbar',
    placeholder: 'Search by kind, state (Active/Recover/Immune/None), agent, time',
    empty: 'No breakbar events in transformed evtc_parse payload.',
    label: (e) =>
      e.kind === 'BreakbarPercent'
        ? `[BreakbarPercent] t=${num(e.time)} agent=${ref(e.agent)} hp=${typeof e.health === 'number' && Number.isFinite(e.health) ? `${(e.health * 100).toFixed(1)}%` : NA}`
        : `[BreakbarState] t=${num(e.time)} agent=${ref(e.agent)} state=${val(e.state)}`,
    summary: (e) => `instance=${ref(e.agent, 'instance_id')}`,
  },
  effects: {
    title: 'Effects',
    placeholder: 'Search by effect kind, time',
    empty: 'No effect events in transformed evtc_parse payload.',
    label: (e) => `[${val(e.kind)}] t=${num(e.time)}`,
    summary: (e) => {
      if (e.kind === 'EffectAgentCreate') return `agent=${ref(e.agent)}`
      if (e.kind === 'EffectGroundCreate' || e.kind === 'EffectGroundRemove') return `pos=${position(e.location ?? e.position) ?? NA}`
      return ''
    },
  },
  markers: {
    title: 'Markers',
    placeholder: 'Search by kind (SquadMarker/AgentMarker), time, marker name',
    empty: 'No marker events in transformed evtc_parse payload.',
    label: (e) =>
      e.kind === 'SquadMarker'
        ? `[SquadMarker] t=${num(e.time)} marker=${marker(e.marker)}`
        : `[AgentMarker] t=${num(e.time)} agent=${ref(e.agent)} marker=${marker(e.marker)} cmd=${e.commander === undefined || e.commander === null ? 0 : val(e.commander)}`,
    summary: (e) => (e.kind === 'SquadMarker' ? `pos=${position(e.location ?? e.position) ?? NA}` : `instance=${ref(e.agent, 'instance_id')}`),
  },
  missiles: {
    title: 'Missiles',
    placeholder: 'Search by kind (MissileCreate/MissileLaunch/MissileRemove), skill id, tracking id',
    empty: 'No missile events in transformed evtc_parse payload.',
    label: (e) => `[${val(e.kind)}] t=${num(e.time)} skill=${num(e.skill_id)} track=${num(e.tracking_id)}`,
    summary: (e) => {
      const pos = position(e.location)
      return pos ? `src=${ref(e.source)} pos=${pos}` : `src=${ref(e.source)}`
    },
  },
  positions: {
    title: 'Positions',
    placeholder: 'Search by kind (Position/Velocity/Facing), agent id, time',
    empty: 'No position events in transformed evtc_parse payload.',
    label: (e) => {
      const pos = position(e.position ?? e.location)
      return `[${val(e.kind)}] t=${num(e.time)} agent=${ref(e.agent)} pos=${pos ?? '(n/a)'}`
    },
    summary: instanceLine,
  },
  status: {
    title: 'Status Changes',
    placeholder: 'Search by kind (ChangeUp/ChangeDead/ChangeDown/Spawn/Despawn), agent id, time',
    empty: 'No status change events in transformed evtc_parse payload.',
    label: (e) => `[${val(e.kind)}] t=${num(e.time)} agent=${ref(e.agent)}`,
    summary: instanceLine,
  },
  metadata: {
    title: 'Metadata',
    placeholder: 'Search by kind (SkillInfo/SkillTiming/BuffInfo/ArcBuild), skill id',
    empty: 'No metadata events in transformed evtc_parse payload.',
    label: (e) => {
      switch (e.kind) {
        case 'ArcBuild':
          return `[ArcBuild] build=${val(e.build)}`
        case 'SkillInfo':
          return `[SkillInfo] skill=${num(e.skill_id)} recharge=${fixed(e.recharge, 2)}s`
        case 'SkillTiming':
          return `[SkillTiming] skill=${num(e.skill_id)} action=${val(e.action)}`
        case 'BuffInfo':
          return `[BuffInfo] skill=${num(e.skill_id)} max_stacks=${num(e.max_stacks)}`
        default:
          return `[${val(e.kind)}] skill=${num(e.skill_id)}`
      }
    },
    summary: (e) => {
      if (e.kind === 'SkillInfo') return `range=[${fixed(e.range0, 0)}, ${fixed(e.range1, 0)}]`
      if (e.kind === 'BuffInfo') return `stacking=${val(e.stacking_type)} dur_cap=${val(e.duration_cap)}`
      if (e.kind === 'SkillTiming') return `ms=${val(e.millisecond)}`
      return ''
    },
  },
}

/** An item's label line: its position in the full list, from 1, then the tab's label. */
export const labelLine = (tab: ListTab, item: Item, index: number) => `${index + 1}. ${TAB_TEXT[tab].label(item)}`

// Ends each item's text; no search box yields it, so a match found in a
// joined text lies within one item's text.
const SEPARATOR = '\u0000'

/** The texts of the items `first` to `end` (not included), each ended by the separator. */
interface Piece {
  text: string
  first: number
  end: number
}

/**
 * The lower-cased "label summary" texts of a list, joined a few thousand at a
 * time into long texts with each item's start kept, so a search is a run of
 * `indexOf` over a few strings instead of a test per item (and holds few
 * strings instead of one per item). It is made a step at a time while the
 * page idles, and a search finishes what is left; nothing is joined anew for
 * a search, so the first costs what later ones do once the steps are done.
 */
export class SearchIndex {
  private readonly pieces: Piece[] = []
  private readonly starts: Float64Array
  private made = 0
  private length = 0
  private readonly tab: ListTab
  private readonly items: readonly Item[]

  constructor(tab: ListTab, items: readonly Item[]) {
    this.tab = tab
    this.items = items
    this.starts = new Float64Array(items.length + 1)
  }

  get complete(): boolean {
    return this.made === this.items.length
  }

  /** Makes the texts of up to `count` more items; true once every item's text is made. */
  step(count: number): boolean {
    const t = TAB_TEXT[this.tab]
    const end = Math.min(this.items.length, this.made + count)
    const texts: string[] = []
    for (let i = this.made; i < end; i++) {
      const text = `${i + 1}. ${t.label(this.items[i])} ${t.summary(this.items[i])}`.toLowerCase()
      this.starts[i] = this.length
      this.length += text.length + 1
      texts.push(text)
    }
    this.starts[end] = this.length
    if (texts.length > 0) {
      texts.push('')
      this.pieces.push({ text: texts.join(SEPARATOR), first: this.made, end })
    }
    this.made = end
    return this.complete
  }

  /** The positions of the items whose text contains `needle` (already trimmed and lower-cased). */
  matches(needle: string): number[] {
    this.step(this.items.length)
    const out: number[] = []
    for (const { text, first, end } of this.pieces) {
      const base = this.starts[first]
      if (needle.includes(SEPARATOR)) {
        for (let i = first; i < end; i++) if (text.slice(this.starts[i] - base, this.starts[i + 1] - base - 1).includes(needle)) out.push(i)
        continue
      }
      let item = first
      for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, this.starts[item + 1] - base)) {
        // The item holding `at`: the last start at or before it.
        let high = end - 1
        while (item < high) {
          const mid = (item + high + 1) >> 1
          if (this.starts[mid] - base <= at) item = mid
          else high = mid - 1
        }
        out.push(item)
        if (item + 1 >= end) break
      }
    }
    return out
  }
}

/**
 * The positions in the full list of the items matching `search` (trimmed,
 * any case) in their label and summary lines; every position for a blank search.
 */
export function matchingIndexes(tab: ListTab, items: readonly Item[], search: string, index?: SearchIndex): number[] {
  const needle = search.trim().toLowerCase()
  if (!needle) return items.map((_, i) => i)
  return (index ?? new SearchIndex(tab, items)).matches(needle)
}

/** "Selected Agent": the tab's title without its last letter. */
export const detailTitle = (tab: ListTab) => `Selected ${TAB_TEXT[tab].title.slice(0, -1)}`
