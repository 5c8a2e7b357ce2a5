export type GroupType = 'roster' | 'guild'

/** One row of the group list. */
export interface GroupSummary {
  groupId: number
  name: string
  color: string | null
  minPlayers: number
  groupType: GroupType
  guildName: string | null
  memberCount: number
  exclusionCount: number
}

/** One group with its members and exclusions. */
export interface GroupDetail extends GroupSummary {
  description: string | null
  guildId: string | null
  members: string[]
  exclusions: number[]
}

/** A known guild as the group editor offers it. */
export interface GuildOption {
  guildId: string
  name: string | null
  tag: string | null
  emblemJson?: string | null
}

export interface GroupImportPreview {
  name: string
  description: string | null
  color: string | null
  minPlayers: number
  groupType: GroupType
  guildName: string | null
  resolvedGuildId: string | null
  guildFound: boolean
  members: string[]
  exclusions: number[]
}

export interface GroupImportResult {
  status: 'imported' | 'conflict' | 'missingGuild'
  preview: GroupImportPreview
  group: GroupDetail | null
  conflictName: string | null
  suggestedName: string | null
  warning: string | null
}

export interface GroupImportOptions {
  renameTo?: string | null
  overrideExisting?: boolean
  convertMissingGuildToRoster?: boolean
}

/**
 * The editor's content, sent as it is as the input of a create or update.
 * `guildId` is null for a team; for a guild group it is the guild's id, or an
 * empty text while no guild is chosen.
 */
export interface GroupDraft {
  groupId?: number
  name: string
  description: string
  color: string
  minPlayers: number
  guildId: string | null
  members: string[]
  exclusions: number[]
}

export interface Option {
  label: string
  value: string
}

export const DEFAULT_GROUP_COLOR = '#c5a369'
