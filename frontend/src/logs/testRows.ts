import type { StoredLocalLog } from './types'

/** A stored log for tests: every field null but the path and status, overridden by `fields`. */
export function log(fields: Partial<StoredLocalLog> = {}): StoredLocalLog {
  return {
    path: '/l/a.zevtc', hash: null, status: 'parsed', logId: null, startTimeUnix: null, durationMs: null, success: null,
    encounterHealthPercent: null, playerCount: null, difficultyId: null, fractalScale: null, presentFractalInstabilities: null,
    professionId: null, dps: null, gw2Build: null, recordedBy: null, recorderIsCommander: null, playerSearchItems: null,
    players: null, isUploaded: null, htmlPath: null, dpsReportUrl: null, lastError: null, tagIds: null, ...fields,
  }
}
