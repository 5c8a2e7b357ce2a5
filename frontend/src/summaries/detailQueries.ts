import { useCallback, useRef } from 'react'
import { queryOptions, useQueryClient } from '@tanstack/react-query'
import { invoke } from '../bridge'
import { staleTimeMs, summaryKeys } from './constants'
import type { BossDetail, GuildDetail, PlayerDetail } from './types'

type Id = string | number | null

// One detail read: the core's answer, or null when it has none.
function detailQuery<T>(key: readonly unknown[], command: string, args: Record<string, unknown>, f: string) {
  return queryOptions({
    queryKey: key,
    queryFn: async () => (await invoke<T | null>(command, { ...args, params: JSON.parse(f) })) ?? null,
    staleTime: staleTimeMs,
    retry: false,
  })
}

/** The detail queries of the three pages, shared by the dialogs and by the reads asked ahead of a press. */
export const detailQueries = {
  player: (account: Id, f: string) => detailQuery<PlayerDetail>(summaryKeys.playerDetail(account, f), 'local_logs_summary_player_detail', { account }, f),
  guild: (guildId: Id, f: string) => detailQuery<GuildDetail>(summaryKeys.guildDetail(guildId, f), 'local_logs_summary_guild_detail', { guildId }, f),
  boss: (logId: Id, f: string) => detailQuery<BossDetail>(summaryKeys.bossDetail(logId, f), 'local_logs_summary_boss_detail', { logId }, f),
}

/**
 * Asks a row's detail ahead, once the pointer or the keyboard's focus rests on
 * its name: by the press the answer is in the data cache, and the dialog opens
 * with its cards and charts in its first drawing instead of a loader first.
 */
export function usePrefetchDetail(kind: keyof typeof detailQueries, f: string) {
  const client = useQueryClient()
  const scope = useRef(f)
  scope.current = f
  return useCallback(
    (id: string | number) => {
      const query = detailQueries[kind](id, scope.current) as ReturnType<typeof detailQueries.player>
      void client.prefetchQuery(query)
    },
    [client, kind],
  )
}
