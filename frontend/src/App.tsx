import { useEffect, useState } from 'react'
import { invoke, listen } from './bridge'

/** A log record as the core forwards it to the page: level 1 (trace) to 5 (error), the formatted line. */
interface LogRecord {
  level: number
  message: string
}

const LOG_EVENT = 'log:record'

function errorText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return fallback
}

/** The start page: shows that commands and events reach the core and back. */
export default function App() {
  const [version, setVersion] = useState<string | null>(null)
  const [settings, setSettings] = useState<Record<string, unknown> | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [lastRecord, setLastRecord] = useState<LogRecord | null>(null)

  useEffect(() => {
    let shown = true
    invoke<string>('plugin:app|version')
      .then((value) => shown && setVersion(value))
      .catch((e) => shown && setError(errorText(e, 'Failed to read the version')))
    invoke<Record<string, unknown>>('get_all_settings')
      .then((value) => shown && setSettings(value))
      .catch((e) => shown && setError(errorText(e, 'Failed to load settings')))
    const unlisten = listen<LogRecord>(LOG_EVENT, (event) => {
      if (shown) setLastRecord(event.payload)
    }).catch(() => null)
    return () => {
      shown = false
      unlisten.then((fn) => fn?.())
    }
  }, [])

  const sendLogLine = () => {
    invoke('plugin:log|log', { level: 3, message: 'Hello from the page', keyValues: {} })
      .catch((e) => setError(errorText(e, 'Failed to write a log line')))
  }

  return (
    <main className="min-h-screen bg-base-200 p-8 text-base-content">
      <header className="mb-6 flex items-baseline gap-3">
        <h1 className="text-3xl font-bold">brenk</h1>
        <span data-testid="version" className="badge badge-primary">{version ?? '…'}</span>
      </header>
      {error && (
        <div role="alert" data-testid="error" className="alert alert-error mb-4">{error}</div>
      )}
      <div className="grid gap-4 md:grid-cols-2">
        <section className="card bg-base-100 shadow">
          <div className="card-body">
            <h2 className="card-title">Settings</h2>
            <pre data-testid="settings" className="max-h-96 overflow-auto text-xs">
              {settings ? JSON.stringify(settings, null, 2) : 'Loading…'}
            </pre>
          </div>
        </section>
        <section className="card bg-base-100 shadow">
          <div className="card-body">
            <h2 className="card-title">Last log record</h2>
            <p data-testid="last-event" className="font-mono text-sm">
              {lastRecord ? lastRecord.message : 'No event yet'}
            </p>
            <div className="card-actions">
              <button type="button" className="btn btn-primary" onClick={sendLogLine}>
                Write a log line
              </button>
            </div>
          </div>
        </section>
      </div>
    </main>
  )
}
