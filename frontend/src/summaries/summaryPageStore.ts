import { create } from 'zustand'
import type { SortEntry } from '../table'

interface SummaryPageState {
  selectedPlayer: string | null
  selectedGuild: string | null
  selectedBoss: number | null
  playersSorting: SortEntry[]
  guildsSorting: SortEntry[]
  bossesSorting: SortEntry[]
  setSelectedPlayer: (account: string | null) => void
  setSelectedGuild: (guildId: string | null) => void
  setSelectedBoss: (logId: number | null) => void
  setPlayersSorting: (sorting: SortEntry[]) => void
  setGuildsSorting: (sorting: SortEntry[]) => void
  setBossesSorting: (sorting: SortEntry[]) => void
  /** Clears the open details (a change of the filter record). */
  clearSelection: () => void
  resetPageState: () => void
}

const initial = {
  selectedPlayer: null,
  selectedGuild: null,
  selectedBoss: null,
  playersSorting: [],
  guildsSorting: [],
  bossesSorting: [],
}

/** What the three summary pages keep for the life of the window (memory only). */
export const useSummaryPageStore = create<SummaryPageState>((set) => ({
  ...initial,
  setSelectedPlayer: (selectedPlayer) => set({ selectedPlayer }),
  setSelectedGuild: (selectedGuild) => set({ selectedGuild }),
  setSelectedBoss: (selectedBoss) => set({ selectedBoss }),
  setPlayersSorting: (playersSorting) => set({ playersSorting }),
  setGuildsSorting: (guildsSorting) => set({ guildsSorting }),
  setBossesSorting: (bossesSorting) => set({ bossesSorting }),
  clearSelection: () => set({ selectedPlayer: null, selectedGuild: null, selectedBoss: null }),
  resetPageState: () => set(initial),
}))
