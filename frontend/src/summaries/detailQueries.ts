import { useCallback, useMemo, useRef } from 'react'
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

type DetailQuery = ReturnType<typeof detailQueries.player>

// How long a press waits for a detail that is not read yet before its dialog
// opens with the loader; the core answers most details well within it.
export const OPEN_WAIT_MS = 150

/**
 * The reads behind a row's name. `prefetch` asks the detail ahead, once the
 * pointer or the keyboard's focus rests on the name; `open` opens the dialog
 * (through `show`) once the detail is read, or after OPEN_WAIT_MS with its
 * loader. Either way the dialog is mostly drawn once, with its cards and
 * charts, instead of a loader first and everything again a moment later.
 */
export function useDetailReads(kind: keyof typeof detailQueries, f: string) {
  const client = useQueryClient()
  const scope = useRef(f)
  scope.current = f
  const prefetch = useCallback(
    (id: string | number) => void client.prefetchQuery(detailQueries[kind](id, scope.current) as DetailQuery),
    [client, kind],
  )
  const open = useCallback(
    (id: string | number, show: () => void) => {
      const query = detailQueries[kind](id, scope.current) as DetailQuery
      if (client.getQueryData(query.queryKey) !== undefined) return show()
      let shown = false
      const once = () => {
        if (shown) return
        shown = true
        clearTimeout(timer)
        show()
      }
      const timer = setTimeout(once, OPEN_WAIT_MS)
      void client.prefetchQuery(query).finally(once)
    },
    [client, kind],
  )
  return useMemo(() => ({ prefetch, open }), [prefetch, open])
}
