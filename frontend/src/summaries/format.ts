import { findEncounter, PROFESSION_COLORS, professionById, UNKNOWN_PROFESSION_COLOR } from '../game'
import { formatDuration } from '../logs/format'
import { numberFormat } from '../locale/formats'
import type { BossCount, BossDetail, GuildSummary, ProfessionCount } from './types'

/** The colour of a profession bar whose id is missing. */
export const MISSING_PROFESSION_COLOR = '#cb8b2f'
/** How many specialisation chips a row shows before "+n". */
export const CHIP_LIMIT = 5

const count = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0)

// toLocaleString sets up a new number format on every call, which a table of
// hundreds of numeric cells repeats on each sort or scroll; one per locale is kept.
const localeNumber = (n: number, locale?: string) => numberFormat(locale).format(n)
const percent = (n: number) => `${n.toFixed(2)}%`
/** A percentage with two decimals: "40.00%". */
export const percentText = (n: unknown) => percent(count(n))

/** A count in locale grouping and its share of `total` in parentheses: "4 (40.00%)". */
export function countWithShare(n: number, total: number, locale?: string): string {
  const share = total > 0 ? (count(n) / total) * 100 : 0
  return `${localeNumber(count(n), locale)} (${percent(share)})`
}

/** A player's EVTCs: the count and the appearance percentage. */
export function evtcWithAppearance(n: number, appearancePct: number, locale?: string): string {
  return `${localeNumber(count(n), locale)} (${percent(count(appearancePct))})`
}

/** A number in locale grouping, to the whole unit (damage totals carry fractions). */
export const grouped = (n: unknown, locale?: string) => localeNumber(Math.round(count(n)), locale)

/** A duration column: the value to the whole millisecond, "—" when missing. */
export function durationText(ms: number | null | undefined): string {
  return typeof ms === 'number' && Number.isFinite(ms) ? formatDuration(Math.round(ms)) : '—'
}

/** The name of an encounter id: the encounter table's, else "Boss {id}". */
export function encounterName(logId: number): string {
  return findEncounter(logId)?.name ?? `Boss ${logId}`
}

/** The wiki page of an encounter: "/wiki/" and the name with blanks as "_", URL-encoded. */
export function wikiLink(base: string, name: string): string {
  return `${base.replace(/\/+$/, '')}/wiki/${encodeURIComponent(name.replace(/ /g, '_'))}`
}

export function guildTagText(guild: Pick<GuildSummary, 'guildTag'>): string {
  return guild.guildTag ? `[${guild.guildTag}]` : 'Unknown'
}

export function guildNameText(guild: Pick<GuildSummary, 'guildTag' | 'guildName'>): string {
  return guild.guildName || guild.guildTag || 'Unknown'
}

/** The detail title's guild label, from the row in the loaded list. */
export function guildLabel(guild: GuildSummary | undefined): string {
  if (!guild) return 'Unknown guild'
  if (guild.guildTag && guild.guildName) return `[${guild.guildTag}] ${guild.guildName}`
  return guild.guildName || guild.guildTag || guild.guildId
}

export interface Chip {
  key: string
  /** The profession's icon key, or null when it has none. */
  icon: string | null
  label: string
  count: number
}

function professionText(id: number | null): string {
  if (id === null || id === undefined) return 'Unknown'
  return professionById(id)?.label ?? `Prof ${id}`
}

/** The Specializations cell: the first five entries as chips and the number of the others. */
export function specializationChips(counts: readonly ProfessionCount[] | null | undefined): { chips: Chip[]; more: number } {
  const list = Array.isArray(counts) ? counts : []
  const chips = list.slice(0, CHIP_LIMIT).map((entry, index) => ({
    key: `${entry.professionId ?? 'none'}-${index}`,
    icon: professionById(entry.professionId)?.icon ?? null,
    label: professionText(entry.professionId),
    count: count(entry.count),
  }))
  return { chips, more: Math.max(0, list.length - CHIP_LIMIT) }
}

export interface ProfessionBar {
  label: string
  count: number
  color: string
}

/** One bar per entry: the profession's name and its base profession's colour. */
export function professionBars(counts: readonly ProfessionCount[] | null | undefined): ProfessionBar[] {
  return (Array.isArray(counts) ? counts : []).map((entry) => {
    const id = entry.professionId
    if (id === null || id === undefined) return { label: 'Unknown', count: count(entry.count), color: MISSING_PROFESSION_COLOR }
    const profession = professionById(id)
    return {
      label: profession?.label ?? `Profession ${id}`,
      count: count(entry.count),
      color: (profession && PROFESSION_COLORS[profession.core]) || UNKNOWN_PROFESSION_COLOR,
    }
  })
}

/** The professions of every player of a boss detail added up, largest first. */
export function professionDistribution(players: BossDetail['players'] | null | undefined): ProfessionCount[] {
  const sums = new Map<number | null, number>()
  for (const player of Array.isArray(players) ? players : []) {
    for (const entry of Array.isArray(player.professionCounts) ? player.professionCounts : []) {
      const id = entry.professionId ?? null
      sums.set(id, (sums.get(id) ?? 0) + count(entry.count))
    }
  }
  return [...sums].map(([professionId, n]) => ({ professionId, count: n })).sort((a, b) => b.count - a.count)
}

/** An axis name cut to `room` characters, its last one "…" when cut; null when it fits as it is. */
export function cutLabel(name: string, room: number): string | null {
  const characters = [...name]
  if (characters.length <= room) return null
  return `${characters.slice(0, Math.max(0, room - 1)).join('')}…`
}

export interface OutcomeBar {
  label: string
  success: number
  fail: number
}

/** One bar per boss: its name, successes and fails. */
export function outcomeBars(counts: readonly BossCount[] | null | undefined): OutcomeBar[] {
  return (Array.isArray(counts) ? counts : []).map((entry) => ({
    label: encounterName(entry.logId),
    success: count(entry.successCount),
    fail: count(entry.failCount),
  }))
}

/**
 * The ticks of a count axis that reaches `max`: whole numbers from 0 in steps
 * of 1, 2, 2.5 or 5 times a power of ten (whole steps only), about five of
 * them, the last at or above `max`. An axis of nothing still reaches 1.
 */
export function countTicks(max: number): number[] {
  const top = Math.max(1, Math.ceil(count(max)))
  const rough = top / 4
  const power = 10 ** Math.floor(Math.log10(rough))
  const step = Math.max(1, [1, 2, 2.5, 5, 10].map((m) => m * power).find((s) => s >= rough && Number.isInteger(s)) ?? 10 * power)
  const ticks: number[] = []
  for (let tick = 0; ticks.length === 0 || ticks[ticks.length - 1] < top; tick += step) ticks.push(tick)
  return ticks
}
