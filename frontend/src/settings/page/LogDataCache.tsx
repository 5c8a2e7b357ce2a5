import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { invoke, listen, type UnlistenFn } from '../../bridge'
import { useLocale } from '../../locale/LocaleProvider'
import { readEngineStatus, useEngineStore, type LocalCacheStats } from '../../shell/engineStore'
import { Dialog } from '../../ui/Dialog'
import { toast } from '../../ui/toast'
import { counted, formatBytes } from '../format'
import { Section, Warning } from './controls'

export const CACHE_POLL_MS = 500

/** Whether an `engine:status` payload means logs are being worked on, so the figures move. */
export function engineIsBusy(payload: unknown): boolean {
  const s = readEngineStatus(payload)
  return s.isRunning && (s.activePaths.length > 0 || s.isScanning || s.processing > 0)
}

/**
 * Runs `load` at most once at a time: a call while one runs is merged into
 * one more run after it, so slow loads (a walk of a large cache folder)
 * never pile up. The promise a call returns settles once a run that started
 * after the call has finished, so its caller sees figures read after it asked.
 */
export function singleFlight(load: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null
  let queued: Promise<void> | null = null
  const run = (): Promise<void> => {
    if (running) {
      queued ??= running.then(() => {
        queued = null
        return run()
      })
      return queued
    }
    const current = load()
      .catch(() => {})
      .then(() => {
        running = null
      })
    running = current
    return current
  }
  return run
}

type Action = 'reset' | 'delete'

export function LogDataCacheSection() {
  const { locale } = useLocale()
  const stats = useEngineStore((s) => s.logCacheStats)
  const setStats = useEngineStore((s) => s.setLogCacheStats)
  const [failed, setFailed] = useState(0)
  const [dialog, setDialog] = useState<Action | null>(null)
  const [running, setRunning] = useState<Action | null>(null)
  const mounted = useRef(true)

  const load = useCallback(async () => {
    const [cache, logStats] = await Promise.all([
      invoke<LocalCacheStats>('local_logs_get_cache_stats'),
      invoke<{ failed?: number }>('local_logs_get_stats'),
    ])
    if (!mounted.current) return
    setStats(cache)
    setFailed(typeof logStats?.failed === 'number' ? logStats.failed : 0)
  }, [setStats])
  // The one way the figures are loaded: polls and actions alike, never two at once.
  const loadOnce = useMemo(() => singleFlight(load), [load])

  useEffect(() => {
    mounted.current = true
    let timer: number | undefined
    void loadOnce()
    const subscription: Promise<UnlistenFn | null> = listen('engine:status', (event) => {
      if (engineIsBusy(event.payload)) {
        timer ??= window.setInterval(() => void loadOnce(), CACHE_POLL_MS)
      } else {
        if (timer !== undefined) window.clearInterval(timer)
        timer = undefined
        void loadOnce()
      }
    }).catch(() => null)
    return () => {
      mounted.current = false
      if (timer !== undefined) window.clearInterval(timer)
      void subscription.then((unlisten) => unlisten?.())
    }
  }, [loadOnce])

  const act = async (action: Action) => {
    setRunning(action)
    try {
      const n = await invoke<number>(action === 'reset' ? 'local_logs_reset_failed' : 'local_logs_delete_failed')
      await loadOnce()
      setDialog(null)
      toast.success(`${action === 'reset' ? 'Reset' : 'Deleted'} ${counted(Number(n) || 0, 'failed log', locale)}`)
    } catch {
      toast.error(action === 'reset' ? 'Failed to reset failed logs' : 'Failed to delete failed logs')
    } finally {
      setRunning(null)
    }
  }

  if (!stats) return null
  const bytes = (n: number) => formatBytes(n, locale)
  const total = stats.eiJsonBytes + stats.htmlBytes + stats.dbBytes
  const busy = running !== null
  return (
    <Section
      title="Log Data Cache"
      tip={
        <>
          <span>
            View the amount of data stored on your system by Brenk. Any logs parsed without "Lazy Parse" enabled and all manually parsed logs will be
            persisted on disk.
          </span>
          <ul className="list-disc pl-4">
            <li>EI JSON cache files store the parsed report payload from Elite Insights (.json.gz)</li>
            <li>HTML files are the log reports.</li>
            <li>Database holds all of the metadata about your logs and is required for Brenk to function properly.</li>
          </ul>
        </>
      }
    >
      <dl className="grid grid-cols-[1fr_auto] gap-x-3 gap-y-1 text-sm" data-testid="cache-figures">
        <dt>EI JSON cache (.json.gz)</dt>
        <dd>
          {stats.eiJsonCount} files · {bytes(stats.eiJsonBytes)}
        </dd>
        <dt>HTML reports (.html)</dt>
        <dd>
          {stats.htmlCount} files · {bytes(stats.htmlBytes)}
        </dd>
        <dt>Database (brenk.db)</dt>
        <dd>{bytes(stats.dbBytes)}</dd>
        <dt className="col-span-2 border-t border-base-300" aria-hidden="true" />
        <dt className="font-semibold">Total</dt>
        <dd className="font-semibold">{bytes(total)}</dd>
      </dl>
      <h3 className="font-semibold">Failed Logs</h3>
      <p className="text-sm">{counted(failed, 'failed log', locale)} currently in the database.</p>
      <div className="flex gap-2">
        <button type="button" className="btn btn-sm" disabled={failed === 0 || busy} onClick={() => setDialog('reset')}>
          Reset failed logs
        </button>
        <button type="button" className="btn btn-sm btn-error" disabled={failed === 0 || busy} onClick={() => setDialog('delete')}>
          Delete failed logs
        </button>
      </div>
      <Dialog
        open={dialog === 'reset'}
        onOpenChange={(open) => !busy && !open && setDialog(null)}
        title="Reset Failed Logs"
        description="Reset all failed logs back to discovered so the Auto Process can try parsing them again?"
        footer={
          <>
            <button type="button" className="btn btn-sm" disabled={busy} onClick={() => setDialog(null)}>
              Cancel
            </button>
            <button type="button" className="btn btn-sm btn-primary" disabled={busy} onClick={() => void act('reset')}>
              {running === 'reset' ? 'Resetting…' : 'Reset'}
            </button>
          </>
        }
      />
      <Dialog
        open={dialog === 'delete'}
        onOpenChange={(open) => !busy && !open && setDialog(null)}
        title="Delete Failed Logs"
        description="Delete all failed logs from the database and remove their source files from disk?"
        footer={
          <>
            <button type="button" className="btn btn-sm" disabled={busy} onClick={() => setDialog(null)}>
              Cancel
            </button>
            <button type="button" className="btn btn-sm btn-error" disabled={busy} onClick={() => void act('delete')}>
              {running === 'delete' ? 'Deleting…' : 'Delete'}
            </button>
          </>
        }
      >
        <Warning>This cannot be undone.</Warning>
      </Dialog>
    </Section>
  )
}
