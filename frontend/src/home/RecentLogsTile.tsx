import { useCallback, useEffect, useRef, useState } from 'react'
import { errorText, invoke, openUrl } from '../bridge'
import { professionSlug } from '../game'
import { Icon } from '../icons'
import { useLocale } from '../locale/LocaleProvider'
import type { LocalLogsPage, StoredLocalLog } from '../logs/types'
import { useLiveUpdates } from '../shell/liveUpdates'
import { openLog } from '../shell/reportViewer'
import { toast } from '../ui/toast'
import {
  RECENT_LOGS_QUERY,
  isUploadedLog,
  recentLogDate,
  recentLogMode,
  recentLogName,
  recentLogProfession,
  recentLogResult,
} from './recentLogs'

const queryRecentLogs = () => invoke<LocalLogsPage>('local_logs_query', RECENT_LOGS_QUERY).then((page) => page?.logs ?? [])

function openInBrowser(url: string) {
  openUrl(url).catch(() => {
    window.open(url, '_blank', 'noopener,noreferrer')
  })
}

/** The ten newest stored logs, kept current by the dashboard's live policy. */
export function RecentLogsTile() {
  const { locale } = useLocale()
  const [logs, setLogs] = useState<StoredLocalLog[]>([])
  const [loading, setLoading] = useState(true)
  const [uploading, setUploading] = useState<ReadonlySet<string>>(new Set())
  const mounted = useRef(true)

  const load = useCallback(async () => {
    setLoading(true)
    try {
      const rows = await queryRecentLogs()
      if (mounted.current) setLogs(rows)
    } catch (error) {
      if (mounted.current) toast.error(errorText(error, 'Failed to load latest logs'))
    } finally {
      if (mounted.current) setLoading(false)
    }
  }, [])

  useEffect(() => {
    mounted.current = true
    void load()
    return () => {
      mounted.current = false
    }
  }, [load])
  useLiveUpdates('dashboard', load)

  const mark = (path: string, on: boolean) =>
    setUploading((current) => {
      const next = new Set(current)
      if (on) next.add(path)
      else next.delete(path)
      return next
    })

  const openLocal = (log: StoredLocalLog) => {
    if (!log.path) {
      toast.error('Log file path not available')
      return
    }
    void openLog(log.path, recentLogName(log))
  }

  const uploadOrOpen = async (log: StoredLocalLog) => {
    if (log.dpsReportUrl) {
      openInBrowser(log.dpsReportUrl)
      return
    }
    if (!log.path) {
      toast.error('Log file path not available')
      return
    }
    const path = log.path
    toast.info('Queued for upload')
    mark(path, true)
    try {
      await invoke('engine_process_file', { path, upload: true })
      const rows = await queryRecentLogs()
      const row = rows.find((r) => r.path === path) ?? log
      if (row.dpsReportUrl) openInBrowser(row.dpsReportUrl)
      toast.success('Uploaded')
    } catch (error) {
      toast.error(errorText(error, 'Failed to upload log'))
    } finally {
      if (mounted.current) mark(path, false)
      void load()
    }
  }

  if (loading && logs.length === 0) return <p className="p-3 text-sm opacity-75">Loading latest logs…</p>
  if (logs.length === 0) return <p className="p-3 text-sm opacity-75">No recent local logs found.</p>
  return (
    <ul className="flex flex-col divide-y divide-base-300" aria-label="Recent logs">
      {logs.map((log) => {
        const profession = recentLogProfession(log)
        const slug = professionSlug(log.professionId)
        const mode = recentLogMode(log)
        const result = recentLogResult(log)
        const busy = uploading.has(log.path)
        const uploaded = isUploadedLog(log)
        const name = recentLogName(log)
        return (
          <li key={log.path} className="flex items-center gap-2 px-2 py-1.5 text-sm" data-testid="recent-log" data-path={log.path}>
            {profession && slug ? <Icon name={slug} size="md" aria-label={profession} /> : <Icon name="log" size="md" />}
            <span className={`w-7 shrink-0 font-semibold ${mode.className}`}>{mode.acronym}</span>
            <span className="min-w-0 flex-1 truncate" title={name}>
              {name}
            </span>
            {result?.kind === 'success' && (
              <span className="text-success">
                <Icon name="checkmark" size="sm" aria-label="Success" />
              </span>
            )}
            {result?.kind === 'health' && <span className="text-error">{result.text}</span>}
            <span className="shrink-0 text-xs opacity-70">{recentLogDate(log.startTimeUnix, locale)}</span>
            <button
              type="button"
              className="btn btn-ghost btn-xs btn-square"
              aria-label="Open local report"
              title="Open local report"
              disabled={!log.path || busy}
              onClick={() => openLocal(log)}
            >
              <Icon name="view_ei" size="sm" decorative />
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-xs btn-square"
              aria-label={uploaded ? 'Open server report' : 'Upload log'}
              title={uploaded ? 'Open server report' : 'Upload log'}
              disabled={!log.path || busy}
              onClick={() => void uploadOrOpen(log)}
            >
              {busy ? (
                <Icon name="loading" size="sm" className="animate-spin" decorative />
              ) : (
                <Icon name={uploaded ? 'link' : 'upload'} size="sm" decorative />
              )}
            </button>
          </li>
        )
      })}
    </ul>
  )
}
