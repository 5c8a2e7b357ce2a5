import { useCallback, useEffect, useRef, useState } from 'react'
import { errorText, invoke, listen, revealItemInDir, type UnlistenFn } from '../../bridge'
import { Icon } from '../../icons'
import { toast } from '../../ui/toast'
import { Section } from './controls'

interface EiInfo {
  installed: boolean
  version?: string | null
  path?: string | null
}

interface UpdateSeen {
  updateAvailable: boolean
  currentVersion?: string | null
  latestVersion?: string | null
}

export interface ParserProgress {
  progress: number
  message: string
  stage: string | null
}

/** The section's state after one `ei:download-progress` payload. */
export function applyParserProgress(state: ParserProgress, payload: unknown): ParserProgress {
  if (!payload || typeof payload !== 'object') return state
  const raw = payload as Record<string, unknown>
  const stage = typeof raw.stage === 'string' ? raw.stage : null
  if (raw.type === 'progress') {
    const progress = typeof raw.progress === 'number' && Number.isFinite(raw.progress) ? raw.progress : state.progress
    return { ...state, progress, stage }
  }
  if (raw.type === 'status') {
    const next = { ...state, message: typeof raw.message === 'string' ? raw.message : state.message }
    if (stage !== null) next.stage = stage
    if (stage === 'complete') next.progress = 100
    return next
  }
  return state
}

/** The action button's text while an install runs. */
export function parserProgressText(state: ParserProgress, installed: boolean): string {
  const message = state.message || (installed ? 'Updating...' : 'Downloading...')
  if (state.stage !== 'download') return message
  return `${message} ${Math.min(100, Math.max(0, Math.round(state.progress)))}%`
}

export function ParserSection() {
  const [info, setInfo] = useState<EiInfo | null>(null)
  const [update, setUpdate] = useState<UpdateSeen | null>(null)
  const [working, setWorking] = useState(false)
  const [failure, setFailure] = useState<string | null>(null)
  const [progress, setProgress] = useState<ParserProgress>({ progress: 0, message: '', stage: null })
  const mounted = useRef(true)

  const loadInfo = useCallback(async () => {
    try {
      const answer = await invoke<EiInfo>('ei_get_info')
      if (!mounted.current) return
      setInfo(answer && answer.installed && answer.path ? answer : null)
    } catch {
      // The badge keeps its last state.
    }
  }, [])

  const check = useCallback(async () => {
    const id = toast.info('Checking for updates...')
    try {
      const answer = await invoke<{ hasUpdate: boolean; currentVersion?: string | null; latestVersion?: string | null }>('ei_check_updates')
      toast.dismiss(id)
      if (!mounted.current) return
      setUpdate({ updateAvailable: answer.hasUpdate === true, currentVersion: answer.currentVersion, latestVersion: answer.latestVersion })
      if (answer.hasUpdate === true) toast.info('New update available')
    } catch (error) {
      toast.dismiss(id)
      toast.error(errorText(error, 'Failed to check for updates'))
    }
  }, [])

  useEffect(() => {
    mounted.current = true
    void loadInfo()
    const subscription: Promise<UnlistenFn | null> = listen('ei:download-progress', (event) => {
      setProgress((state) => applyParserProgress(state, event.payload))
      // An install this section did not start (the start-up duty's) ends with
      // this status too: without a new read the badge would stay "Not Installed".
      const payload = event.payload as { type?: unknown; stage?: unknown } | null
      if (payload?.type === 'status' && payload.stage === 'complete') void loadInfo()
    }).catch(() => null)
    return () => {
      mounted.current = false
      void subscription.then((unlisten) => unlisten?.())
    }
  }, [loadInfo])

  const install = async () => {
    const isUpdate = info !== null
    setWorking(true)
    setFailure(null)
    setProgress({ progress: 0, message: 'Preparing download...', stage: null })
    try {
      await invoke('ei_download_install', { isUpdate })
    } catch {
      const text = `Failed to ${isUpdate ? 'update' : 'download'} Elite Insights. Please try again.`
      if (mounted.current) {
        setFailure(text)
        setWorking(false)
      }
      toast.error(text)
      return
    }
    setProgress({ progress: 100, message: 'Elite Insights ready to use.', stage: 'ei-complete' })
    await loadInfo()
    await check()
    if (mounted.current) setWorking(false)
  }

  const action = !info ? 'Download' : update?.updateAvailable ? 'Update' : 'Check now'
  return (
    <Section
      title="Elite Insights Parser"
      lead={
        <div className="flex items-center gap-2">
          <span> Required for parsing logs</span>
          <span className={`badge badge-sm ${info ? 'badge-success' : 'badge-warning'}`}>{info ? 'Installed' : 'Not Installed'}</span>
        </div>
      }
    >
      {info && (
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
          <dt className="opacity-70">Current Version:</dt>
          <dd>{info.version || '?'}</dd>
          <dt className="opacity-70">Installation Path:</dt>
          <dd className="break-all">{info.path}</dd>
          {update && (
            <>
              <dt className="opacity-70">Latest Version:</dt>
              <dd>{update.latestVersion}</dd>
            </>
          )}
        </dl>
      )}
      <div>
        <button
          type="button"
          className="btn btn-sm btn-primary"
          disabled={working}
          onClick={() => void (action === 'Check now' ? check() : install())}
        >
          {working && <Icon name="loading" size="sm" className="animate-spin" decorative />}
          {working ? parserProgressText(progress, info !== null) : action}
        </button>
      </div>
      {working && (
        <div className="flex flex-col gap-1 text-sm">
          <span>{progress.stage === 'download' ? `${progress.message} ${Math.round(progress.progress)}%` : progress.message}</span>
          <progress
            className="progress progress-primary w-full"
            aria-label="Elite Insights installation progress"
            max={100}
            value={Math.min(100, Math.max(0, progress.progress))}
          />
        </div>
      )}
      {failure && !working && <span className="sr-only">{failure}</span>}
    </Section>
  )
}

export function TroubleshootingSection() {
  const openLogs = async () => {
    try {
      const dir = await invoke<string>('plugin:path|resolve_directory', { directory: 17 })
      if (dir) await revealItemInDir(dir)
    } catch {
      // Nothing to show: the folder simply does not open.
    }
  }
  return (
    <Section title="Troubleshooting">
      <div className="flex items-center justify-between gap-4">
        <div>
          <div className="font-medium">Application Logs</div>
          <div className="text-sm opacity-70">View log files for debugging issues</div>
        </div>
        <button type="button" className="btn btn-sm" onClick={() => void openLogs()}>
          Open Logs Folder
        </button>
      </div>
    </Section>
  )
}
