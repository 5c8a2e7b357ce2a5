import { invoke } from '../bridge'
import { earlyAnswer } from '../shell/earlyAnswer'
import type { PatchRow } from './patches'
import type { PatchSyncStatus } from './sync'

/** The page's two reads, each settled on its own: a failed one leaves the last value shown. */
export type PatchPageAnswers = [PromiseSettledResult<PatchRow[]>, PromiseSettledResult<PatchSyncStatus>]

function readPatchPage(includeDisabled: boolean): Promise<PatchPageAnswers> {
  return Promise.allSettled([
    invoke<PatchRow[]>('get_patches', { includeDisabled }),
    invoke<PatchSyncStatus>('get_patch_sync_status'),
  ])
}

const early = earlyAnswer<PatchPageAnswers>()

/** Asks for the page's first answers on entering the route (at `enteredAt` on the page clock). */
export function prefetchPatchPage(enteredAt: number) {
  early.ask(enteredAt, () => readPatchPage(false))
}

/** The answers asked on entering, when they arrived before the page's first drawing. */
export function arrivedPatchPage(): PatchPageAnswers | undefined {
  return early.arrived()?.is
}

/**
 * The list (with or without the disabled eras) and the sync status; the
 * page's `first` load takes the answer asked on entering, when there is one.
 */
export function loadPatchPage(includeDisabled: boolean, first: boolean): Promise<PatchPageAnswers> {
  const taken = first ? early.take() : null
  if (taken !== null && !includeDisabled) return taken
  early.forget()
  return readPatchPage(includeDisabled)
}
