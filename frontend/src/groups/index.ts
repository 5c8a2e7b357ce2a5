export * from './types'
export { draftFromDetail, emblemDraftColor, guildDraft, guildOption, newDraft, rosterDraft, type GuildDraftSource } from './drafts'
export { PLAYER_SEARCH_DELAY_MS, resetGroupsStore, useGroupsStore, type GroupsState } from './groupsStore'
