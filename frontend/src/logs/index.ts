export { LogsPage } from './LogsPage'
export { useLogsStore } from './logsStore'
export { formatDuration } from './format'
export type { StoredLocalLog, LogRow } from './types'
