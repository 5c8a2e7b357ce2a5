import { useEffect, useState } from 'react'
import { invoke } from '../../bridge'
import { logError } from '../../logging/log'
import { toast } from '../../ui/toast'
import { directoriesReady } from '../format'
import { getSetting, setSetting } from '../settings'
import { flipSwitch } from './AppBehavior'
import { Section, Toggle, Warning } from './controls'

export const DIRECTORY_POLL_MS = 1000

export function AutoProcessSection() {
  const [autoProcess, setAutoProcess] = useState(false)
  const [backlog, setBacklog] = useState(false)
  const [keepHtml, setKeepHtml] = useState(false)
  const [keepJson, setKeepJson] = useState(false)
  const [ready, setReady] = useState(false)

  useEffect(() => {
    let shown = true
    ;(async () => {
      try {
        const auto = await getSetting('autoProcess')
        const back = await getSetting('autoProcessBacklog')
        const [dirs, dir, html, json] = await Promise.all(
          ['scanDirectories', 'logDataCacheDirectory', 'keepHtml', 'keepJson'].map((key) => getSetting(key)),
        )
        if (!shown) return
        setAutoProcess(auto === true)
        setBacklog(Boolean(back))
        setReady(directoriesReady(dirs, dir))
        setKeepHtml(html === true)
        setKeepJson(json === true)
      } catch {
        if (!shown) return
        toast.error('Failed to load auto process settings')
        logError('[Settings] Failed to load auto_processing settings')
      }
    })()
    // The Directories section above writes these; follow it without a reload.
    const timer = window.setInterval(() => {
      Promise.all([getSetting('scanDirectories'), getSetting('logDataCacheDirectory')]).then(
        ([dirs, dir]) => shown && setReady(directoriesReady(dirs, dir)),
        () => logError('[Settings] Failed to load scan directories or cache directory'),
      )
    }, DIRECTORY_POLL_MS)
    return () => {
      shown = false
      window.clearInterval(timer)
    }
  }, [])

  const toggleAutoProcess = async (next: boolean) => {
    const stored = await flipSwitch(next, setAutoProcess, (value) => setSetting('autoProcess', value), () => {
      toast.error(next ? 'Failed to start auto process' : 'Failed to stop auto process')
      logError('[Settings] Failed to toggle auto process')
    })
    if (!stored) return
    if (next) {
      try {
        await invoke('engine_start')
      } catch (error) {
        toast.error('Failed to start auto process')
        logError(`[engine_start]: ${typeof error === 'string' ? error : String(error)}`)
      }
    } else {
      await invoke('engine_stop').catch(() => {})
    }
  }

  const toggleBacklog = async (next: boolean) => {
    const failed = () => {
      toast.error('Failed to toggle auto-process backlog')
      logError('[Settings] Failed to toggle auto-process backlog')
    }
    // The switch follows the stored setting; the engine hears it only once stored.
    if (!(await flipSwitch(next, setBacklog, (value) => setSetting('autoProcessBacklog', value), failed))) return
    await invoke('engine_set_auto_process_backlog', { processBacklog: next }).catch(failed)
  }

  return (
    <Section title="Auto Process">
      {!ready && (
        <Warning>Please select at least one log directory and a log data cache directory first to enable auto processing.</Warning>
      )}
      <Toggle
        label="Automatically parse new logs"
        checked={autoProcess}
        disabled={!ready}
        onChange={(next) => void toggleAutoProcess(next)}
        tip="This option will start parsing new logs with Elite Insights immediately and any log that's newer than 24 hours."
      />
      {ready && (
        <>
          <Toggle
            label="Include backlog"
            checked={backlog}
            onChange={(next) => void toggleBacklog(next)}
            tip={
              <>
                <span>It's only active if "Automatically parse new logs" is enabled </span>
                <span>The auto process will include logs that are older than 24 hours. </span>
                <span>Depending on the amount of logs you have this may take a while.</span>
              </>
            }
          />
          <Toggle
            label="Keep HTML reports"
            checked={keepHtml}
            onChange={(next) =>
              void flipSwitch(next, setKeepHtml, (value) => setSetting('keepHtml', value), () =>
                toast.error('Failed to toggle keep HTML reports'),
              )
            }
          />
          <Toggle
            label="Keep JSON output"
            checked={keepJson}
            onChange={(next) =>
              void flipSwitch(next, setKeepJson, (value) => setSetting('keepJson', value), () =>
                toast.error('Failed to toggle keep JSON output'),
              )
            }
          />
        </>
      )}
    </Section>
  )
}
