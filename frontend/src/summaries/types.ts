/** The records the summary pages read from the log library's answers. */

export interface ProfessionCount {
  professionId: number | null
  count: number
}

export interface BossCount {
  logId: number
  successCount: number
  failCount: number
}

export interface SummaryCounts {
  players: number
  guilds: number
  bosses: number
}

export interface PlayerSummary {
  account: string
  evtcCount: number
  appearancePct: number
  dpsCount: number
  supportCount: number
  quicknessCount: number
  alacrityCount: number
  professionCounts: ProfessionCount[]
}

export interface PlayerDetail extends PlayerSummary {
  characterCount: number
  bossCounts: BossCount[]
  powerDamage: number
  condiDamage: number
  breakbarDamage: number
  damageTaken: number
  barrierDamageTaken: number
  evadedCount: number
  dodgeCount: number
  blockedCount: number
  downCount: number
  deadCount: number
  conditionCleansesCount: number
  resurrectCount: number
}

export interface GuildSummary {
  guildId: string
  guildTag: string | null
  guildName: string | null
  emblemJson: string | null
  evtcCount: number
  playerCount: number
  characterCount: number
}

export interface GuildDetail extends GuildSummary {
  professionCounts: ProfessionCount[]
  bossCounts: BossCount[]
}

export interface BossSummary {
  logId: number
  evtcCount: number
  uniquePlayers: number
  successCount: number
  failCount: number
  fastestSuccessMs: number | null
  slowestSuccessMs: number | null
  avgSuccessDurationMs: number | null
  avgFailDurationMs: number | null
  timeSpentMs: number | null
}

export interface BossDetail extends BossSummary {
  players: Array<{ account: string; professionCounts: ProfessionCount[] }>
}
