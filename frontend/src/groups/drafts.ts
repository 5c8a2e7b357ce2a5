import { DEFAULT_GROUP_COLOR, type GroupDetail, type GroupDraft, type GroupType, type GuildOption, type Option } from './types'

/** An empty draft of a team (guildId null) or of a guild group with no guild chosen yet. */
export function newDraft(kind: GroupType = 'roster'): GroupDraft {
  return {
    name: '',
    description: '',
    color: DEFAULT_GROUP_COLOR,
    minPlayers: 1,
    guildId: kind === 'guild' ? '' : null,
    members: [],
    exclusions: [],
  }
}

/** A stored group as the editor holds it. */
export function draftFromDetail(detail: GroupDetail): GroupDraft {
  return {
    groupId: detail.groupId,
    name: detail.name,
    description: detail.description ?? '',
    color: detail.color || DEFAULT_GROUP_COLOR,
    minPlayers: detail.minPlayers,
    guildId: detail.guildId ?? null,
    members: [...(detail.members ?? [])],
    exclusions: [...(detail.exclusions ?? [])],
  }
}

/** A new team of the given accounts, named after how many there are. */
export function rosterDraft(accounts: readonly string[]): GroupDraft {
  return { ...newDraft('roster'), name: `Roster (${accounts.length})`, members: [...accounts] }
}

export interface GuildDraftSource {
  guildId: string
  guildName?: string | null
  guildTag?: string | null
  emblemJson?: string | null
}

/** Reads one style variable of the document, "" when it is not set. */
export type StyleVariableReader = (name: string) => string

export const documentStyleVariable: StyleVariableReader = (name) =>
  typeof document === 'undefined' ? '' : getComputedStyle(document.documentElement).getPropertyValue(name).trim()

function firstColorId(layer: unknown): number | undefined {
  if (!layer || typeof layer !== 'object') return undefined
  const colors = (layer as { colors?: unknown }).colors
  if (!Array.isArray(colors) || colors.length === 0) return undefined
  const id = colors[0]
  return typeof id === 'number' && Number.isSafeInteger(id) && id > 0 ? id : undefined
}

/**
 * The colour of a guild's emblem: its background's first colour, else its
 * foreground's, as the document's `--color-{id}`; the default colour when the
 * emblem is missing, unreadable, without colours, or the variable is empty.
 * Only whole positive ids ever reach the variable name.
 */
export function emblemDraftColor(emblemJson: string | null | undefined, readVariable: StyleVariableReader = documentStyleVariable): string {
  if (!emblemJson) return DEFAULT_GROUP_COLOR
  let emblem: unknown
  try {
    emblem = JSON.parse(emblemJson)
  } catch {
    return DEFAULT_GROUP_COLOR
  }
  if (!emblem || typeof emblem !== 'object' || Array.isArray(emblem)) return DEFAULT_GROUP_COLOR
  const { background, foreground } = emblem as { background?: unknown; foreground?: unknown }
  const id = firstColorId(background) ?? firstColorId(foreground)
  if (id === undefined) return DEFAULT_GROUP_COLOR
  return readVariable(`--color-${id}`) || DEFAULT_GROUP_COLOR
}

/** A new guild group for one guild, named and coloured after it. */
export function guildDraft(guild: GuildDraftSource, readVariable: StyleVariableReader = documentStyleVariable): GroupDraft {
  return {
    ...newDraft('guild'),
    name: guild.guildName || guild.guildTag || 'Guild',
    color: emblemDraftColor(guild.emblemJson, readVariable),
    guildId: guild.guildId,
  }
}

/** The guild select's entry: "name [tag]", the name alone, or the id when there is no name. */
export function guildOption(guild: GuildOption): Option {
  const label = guild.name ? (guild.tag ? `${guild.name} [${guild.tag}]` : guild.name) : guild.guildId
  return { label, value: guild.guildId }
}
