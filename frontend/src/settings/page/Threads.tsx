import { useEffect, useRef, useState } from 'react'
import { invoke } from '../../bridge'
import { logError } from '../../logging/log'
import { useEngineStore } from '../../shell/engineStore'
import { toast } from '../../ui/toast'
import { readThreads } from '../format'
import { getSetting, setSetting } from '../settings'
import { Section, Warning } from './controls'

export const THREADS_WRITE_DELAY_MS = 500

export function ThreadsSection() {
  const [value, setValue] = useState(2)
  const [max, setMax] = useState(32)
  const timer = useRef<number | undefined>(undefined)

  useEffect(() => {
    let shown = true
    ;(async () => {
      try {
        const stored = await getSetting('threads')
        const maximum = await invoke<number>('get_max_threads')
        // Read for the load's order only: the write asks the live status.
        await invoke('engine_get_status')
        if (!shown) return
        const m = typeof maximum === 'number' && Number.isFinite(maximum) && maximum >= 1 ? maximum : 32
        setMax(m)
        setValue(readThreads(stored, m))
      } catch {
        if (!shown) return
        toast.error('Failed to load thread settings')
        logError('[Settings] Failed to load thread settings')
      }
    })()
    return () => {
      shown = false
      window.clearTimeout(timer.current)
    }
  }, [])

  const write = async (threads: number) => {
    try {
      await setSetting('threads', threads)
      // The live engine status decides: an engine started after the page
      // loaded must take the new count too.
      if (useEngineStore.getState().engineStatus.isRunning) await invoke('engine_set_threads')
    } catch {
      toast.error('Failed to update thread settings')
      logError('[Settings] Failed to update thread settings')
    }
  }

  const change = (typed: number) => {
    const next = Math.min(Math.max(Math.round(typed), 1), max)
    setValue(next)
    window.clearTimeout(timer.current)
    timer.current = window.setTimeout(() => void write(next), THREADS_WRITE_DELAY_MS)
  }

  return (
    <Section
      title="Threads"
      tip={
        <>
          <span>Select the maximum processes Elite Insights should be allowed to run at the same time.</span>
          <span>The amount of threads selectable is limited based on total system RAM.</span>
          <Warning>Note: Parsing convergences can easily consume 6GB+ and takes significantly longer than other logs.</Warning>
          <span>Safety nets are in place to prevent crashes but they aren't perfect!</span>
        </>
      }
    >
      <div className="flex items-center gap-3">
        <input
          type="range"
          className="range range-primary range-sm flex-1"
          aria-label="Threads"
          min={1}
          max={max}
          step={1}
          value={value}
          onChange={(event) => change(Number(event.target.value))}
        />
        <span className="badge badge-primary" data-testid="threads-value">
          {value}
        </span>
      </div>
      <div className="flex justify-between text-xs opacity-70">
        <span>1 thread</span>
        <span>{max} threads</span>
      </div>
      <p className="text-sm opacity-70">Number of Elite Insights threads.</p>
    </Section>
  )
}
