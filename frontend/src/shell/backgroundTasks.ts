import type { EiUpdateStatus, EngineStatus } from './engineStore'

export function fileName(path: string): string {
  const parts = path.split(/[/\\]/)
  return parts[parts.length - 1] || path
}

export interface TaskSummary {
  active: boolean
  busy: boolean
  label: 'Updating EI' | 'Running' | 'Ready' | 'Idle'
  tone: 'info' | 'success' | 'warning'
  /** The line under the label when expanded, or null. */
  line: string | null
  entries: Array<{ title: string; count?: number; details: string[] }>
  sessionTotals: string | null
}

/** What the background-tasks button shows for a state of the engine and the parser update. */
export function summariseTasks(status: EngineStatus, ei: EiUpdateStatus): TaskSummary {
  const active = status.isRunning || status.isScanning
  const busy =
    ei.isUpdating ||
    status.isScanning ||
    status.activePaths.length > 0 ||
    status.processing > 0 ||
    status.uploadQueued > 0
  const label = ei.isUpdating ? 'Updating EI' : busy ? 'Running' : active ? 'Ready' : 'Idle'
  const tone = active && busy ? 'info' : active ? 'success' : 'warning'

  let line: string | null = null
  if (ei.isUpdating) line = ei.message || 'Updating Elite Insights…'
  else if (status.activePaths.length > 0) {
    const more = status.activePaths.length - 1
    line = fileName(status.activePaths[0]) + (more > 0 ? ` (+${more} more)` : '')
  } else if (status.sessionProcessed > 0) {
    line = `Processed this session: ${status.sessionProcessed}` + (status.sessionFailed > 0 ? ` (${status.sessionFailed} failed)` : '')
  }

  const entries: TaskSummary['entries'] = []
  if (busy) {
    if (ei.isUpdating) entries.push({ title: 'Updating Elite Insights', details: [ei.message || 'Downloading update'] })
    if (status.isScanning) {
      entries.push({
        title: 'Scanning directory',
        details: [typeof status.scanProgress === 'number' ? `${status.scanProgress} files discovered` : 'Scanning for logs'],
      })
    }
    if (status.activePaths.length > 0) {
      entries.push({
        title: 'Processing logs',
        count: status.activePaths.length,
        details: status.activePaths.map(fileName),
      })
    }
    if (!status.isScanning && status.pending > 0) entries.push({ title: 'Queued logs', count: status.pending, details: [] })
  }
  const sessionTotals =
    status.sessionProcessed > 0 || status.sessionFailed > 0
      ? `Session totals: ${status.sessionProcessed} processed` + (status.sessionFailed > 0 ? `, ${status.sessionFailed} failed` : '')
      : null
  return { active, busy, label, tone, line, entries, sessionTotals }
}

/** The text colour on a tag chip: dark on light colours written "#rrggbb", else white. */
export function chipTextColor(color: string): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color)
  if (!match) return '#ffffff'
  const [r, g, b] = match.slice(1).map((hex) => Number.parseInt(hex, 16))
  return (299 * r + 587 * g + 114 * b) / 1000 > 180 ? '#111827' : '#ffffff'
}
