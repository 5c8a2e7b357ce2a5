import { useEffect, useRef, useState } from 'react'
import { invoke } from '../../bridge'
import { useLocale } from '../../locale/LocaleProvider'
import { formatBytes, lastPathComponent } from '../format'
import { Section } from './controls'

export const MEMORY_POLL_MS = 2000

interface MemoryReport {
  appRssBytes?: number
  systemUsedBytes?: number
  activeChildCount?: number
  activeChildRssBytes?: number
  budgetBytes?: number
  budgetUsedPct?: number
  headroomBytes?: number
  activeChildren?: Array<{ pid: number; jobPath: string; currentRssBytes: number; peakRssBytes: number }>
}

/** What the section shows of a report, in the locale's units. */
function memoryView(report: MemoryReport | null, locale: string) {
  const bytes = (n: number | undefined) => formatBytes(n ?? 0, locale)
  // To the tenth shown: a finer change draws nothing new.
  const pct = report && typeof report.budgetUsedPct === 'number' ? Math.round(report.budgetUsedPct * 10) / 10 : null
  const tiles: Array<[string, string]> = [
    ['App memory', bytes(report?.appRssBytes)],
    ['Child processes', String(report?.activeChildCount ?? 0)],
    ['Active child RAM', bytes(report?.activeChildRssBytes)],
    ['System in use', bytes(report?.systemUsedBytes)],
    ['Memory budget', bytes(report?.budgetBytes)],
  ]
  const children = (report?.activeChildren ?? []).map((child) => ({
    pid: child.pid,
    current: bytes(child.currentRssBytes),
    peak: bytes(child.peakRssBytes),
    path: lastPathComponent(child.jobPath ?? ''),
  }))
  return { tiles, pct, headroom: bytes(report?.headroomBytes), children }
}

export function EngineMonitoringSection() {
  const { locale } = useLocale()
  const [report, setReport] = useState<MemoryReport | null>(null)
  const localeRef = useRef(locale)
  localeRef.current = locale

  useEffect(() => {
    let shown = true
    // The figures move by a few bytes on every poll: a report that shows the
    // same as the last one draws nothing again.
    const same = (a: MemoryReport | null, b: MemoryReport) =>
      JSON.stringify(memoryView(a, localeRef.current)) === JSON.stringify(memoryView(b, localeRef.current))
    const load = () =>
      invoke<MemoryReport>('engine_get_memory_report').then(
        (answer) => shown && answer && typeof answer === 'object' && setReport((old) => (same(old, answer) ? old : answer)),
        () => {},
      )
    void load()
    const timer = window.setInterval(load, MEMORY_POLL_MS)
    return () => {
      shown = false
      window.clearInterval(timer)
    }
  }, [])

  const { tiles, pct, headroom, children } = memoryView(report, locale)
  return (
    <Section title="Engine Monitoring" lead="Live memory usage for the desktop app and active Elite Insights child processes.">
      <div className="grid grid-cols-2 gap-2 md:grid-cols-3">
        {tiles.map(([label, value]) => (
          <div key={label} className="rounded bg-base-200 p-2">
            <div className="text-xs opacity-70">{label}</div>
            <div className="font-semibold">{value}</div>
          </div>
        ))}
        <div className="rounded bg-base-200 p-2">
          <div className="text-xs opacity-70">Budget used</div>
          <div className="font-semibold">{pct === null ? '—' : `${pct.toFixed(1)}%`}</div>
          <progress className="progress progress-primary w-full" aria-label="Budget used" max={100} value={Math.min(100, Math.max(0, pct ?? 0))} />
        </div>
        <div className="rounded bg-base-200 p-2">
          <div className="text-xs opacity-70">Headroom</div>
          <div className="font-semibold">{headroom}</div>
        </div>
      </div>
      {children.length > 0 ? (
        <div className="flex flex-col gap-2">
          <div>
            <div className="font-medium">Active EI children</div>
            <div className="text-xs opacity-70">Current child process memory usage.</div>
          </div>
          {children.map((child) => (
            <div key={child.pid} className="rounded bg-base-200 p-2 text-sm">
              <div className="flex justify-between">
                <span>PID {child.pid}</span>
                <span>{child.current}</span>
              </div>
              <div className="text-xs opacity-70">Peak: {child.peak}</div>
              <div className="truncate text-xs opacity-70">Path: {child.path}</div>
            </div>
          ))}
        </div>
      ) : (
        <p className="text-sm opacity-70">No active EI child processes.</p>
      )}
    </Section>
  )
}
