import { useEffect } from 'react'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { invoke, listen, type UnlistenFn } from '../bridge'

/** One patch era as `get_patches` returns it; times are unix seconds. */
export interface PatchRow {
  patchId: number
  wingmanId: string | null
  name: string
  fromDate: number
  untilDate: number
  minGameBuild: number
  notesUrl: string | null
  description: string | null
  disabled: boolean
}

export const PATCHES_KEY = ['patches', 'enabled'] as const

/** The enabled eras, newest first; a failed load gives none. */
export async function loadPatches(): Promise<PatchRow[]> {
  try {
    const rows = await invoke<PatchRow[]>('get_patches', { includeDisabled: false })
    // The sync status is read along with the eras, so both are current after an event.
    await invoke('get_patch_sync_status').catch(() => null)
    return Array.isArray(rows) ? rows : []
  } catch {
    return []
  }
}

/** The enabled eras, reloaded whenever the eras or their synchronisation change. */
export function usePatchEras(): PatchRow[] {
  const client = useQueryClient()
  const query = useQuery({ queryKey: PATCHES_KEY, queryFn: loadPatches, staleTime: 300_000, retry: false })
  useEffect(() => {
    const reload = () => void client.invalidateQueries({ queryKey: PATCHES_KEY })
    const subscriptions: Array<Promise<UnlistenFn | null>> = ['patches:changed', 'patches:sync_status_changed'].map((event) =>
      listen(event, reload).catch(() => null),
    )
    return () => {
      for (const s of subscriptions) void s.then((unlisten) => unlisten?.())
    }
  }, [client])
  return query.data ?? EMPTY
}

const EMPTY: PatchRow[] = []

/**
 * The era of a log: by game build when the log has one (the highest
 * minimum build at or below it, then the era holding the start time among
 * those, else the last of them); else the last enabled era holding the
 * start time.
 */
export function patchForLog(eras: readonly PatchRow[], gw2Build: unknown, startTimeUnix: unknown): PatchRow | null {
  const start = typeof startTimeUnix === 'number' && Number.isFinite(startTimeUnix) ? startTimeUnix : null
  const byStart = (a: PatchRow, b: PatchRow) => a.fromDate - b.fromDate || a.patchId - b.patchId
  const holds = (era: PatchRow) => start !== null && era.fromDate <= start && start < era.untilDate
  if (typeof gw2Build === 'number' && gw2Build > 0) {
    let best: number | null = null
    for (const era of eras) {
      if (era.minGameBuild > 0 && era.minGameBuild <= gw2Build && (best === null || era.minGameBuild > best)) best = era.minGameBuild
    }
    if (best !== null) {
      const candidates = eras.filter((era) => era.minGameBuild === best).sort(byStart)
      if (start !== null) {
        // No candidate holding the start: the rule still names the last one.
        return candidates.find(holds) ?? candidates[candidates.length - 1]
      }
      return candidates[candidates.length - 1]
    }
  }
  if (start === null) return null
  const holding = eras.filter((era) => !era.disabled && holds(era)).sort(byStart)
  return holding.length > 0 ? holding[holding.length - 1] : null
}
