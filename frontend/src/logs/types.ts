export interface StoredLocalLogPlayer {
  account: string | null
  characterName: string | null
  professionId: number | null
  subgroup: number | null
  hasCommanderTag: boolean | null
  dps: number | null
  guildId: string | null
  guildTag: string | null
}

/** One stored log as the list shows it; every field may be null. */
export interface StoredLocalLog {
  path: string
  hash: string | null
  status: string | null
  logId: number | null
  startTimeUnix: number | null
  durationMs: number | null
  success: boolean | null
  encounterHealthPercent: number | null
  playerCount: number | null
  difficultyId: number | null
  fractalScale: number | null
  presentFractalInstabilities: number[] | null
  professionId: number | null
  dps: number | null
  gw2Build: number | null
  recordedBy: string | null
  recorderIsCommander: boolean | null
  playerSearchItems: string[] | null
  players: StoredLocalLogPlayer[] | null
  isUploaded: boolean | null
  htmlPath: string | null
  dpsReportUrl: string | null
  lastError: string | null
  tagIds: string | null
}

export interface GroupMatchEntry {
  groupId: number
  name: string
  color: string | null
  label: string
  groupType: 'roster' | 'guild' | string
}

/** A row as the table shows it: guild tags filled in, its matched groups added. */
export interface LogRow extends StoredLocalLog {
  matchedGroups: GroupMatchEntry[]
}

export interface LocalLogsPage {
  logs: StoredLocalLog[]
  total: number
}

export interface GroupSummary {
  groupId: number
  name: string
  color: string | null
  minPlayers: number
  groupType: 'roster' | 'guild' | string
  guildName: string | null
  memberCount: number
  exclusionCount: number
}
