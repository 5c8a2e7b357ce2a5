import { useMemo } from 'react'
import { useNavigate } from '@tanstack/react-router'
import { guildDraft, rosterDraft, useGroupsStore } from '../groups'
import { emblemArtVariable } from './emblem'
import type { GuildSummary } from './types'

/** Starts a new group on the groups page: a team of accounts, or one guild's group. */
export function useStartGroup() {
  const navigate = useNavigate()
  return useMemo(() => {
    const open = () => void navigate({ to: '/groups', search: { create: undefined, import: undefined } })
    return {
      roster: (accounts: string[]) => {
        useGroupsStore.getState().startDraft(rosterDraft(accounts))
        open()
      },
      guild: (guild: GuildSummary) => {
        useGroupsStore.getState().startDraft(guildDraft(guild, emblemArtVariable))
        open()
      },
    }
  }, [navigate])
}
