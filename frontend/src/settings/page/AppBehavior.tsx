import { useEffect, useState } from 'react'
import { invoke } from '../../bridge'
import { logError } from '../../logging/log'
import { toast } from '../../ui/toast'
import { getSetting, setSetting, setSettingAndAnnounce } from '../settings'
import { Section, Toggle } from './controls'

/**
 * Writes a switch's new position; when the write fails the switch shows the
 * stored position again, so it never claims a value that was not kept.
 */
export async function flipSwitch(
  next: boolean,
  show: (value: boolean) => void,
  write: (value: boolean) => Promise<unknown>,
  onFailure: (error: unknown) => void,
): Promise<boolean> {
  show(next)
  try {
    await write(next)
    return true
  } catch (error) {
    show(!next)
    onFailure(error)
    return false
  }
}

export function AppBehaviorSection() {
  const [autoLaunch, setAutoLaunch] = useState(false)
  const [minimizeToTray, setMinimizeToTray] = useState(false)
  const [debugNewWindow, setDebugNewWindow] = useState(false)

  useEffect(() => {
    let shown = true
    ;(async () => {
      try {
        const debug = await getSetting('debugOpenInNewWindow')
        const tray = await getSetting('minimizeToTray')
        const launch = await invoke<boolean>('autolaunch_get')
        if (!shown) return
        setDebugNewWindow(Boolean(debug))
        setMinimizeToTray(tray === true)
        setAutoLaunch(launch === true)
      } catch {
        if (!shown) return
        toast.error('Failed to load settings')
        logError('[Settings] Failed to load app_behaviour settings')
      }
    })()
    return () => {
      shown = false
    }
  }, [])

  return (
    <Section title="App Behavior">
      <Toggle
        label="Start Brenk automatically on system startup"
        checked={autoLaunch}
        onChange={(next) =>
          void flipSwitch(next, setAutoLaunch, (enabled) => invoke('autolaunch_set', { enabled }), () => {
            toast.error('Failed to set auto launch setting')
            logError('[Settings] Failed to toggle auto_launch setting')
          })
        }
      />
      <Toggle
        label="Keep Brenk running in the system tray when the window is closed"
        checked={minimizeToTray}
        onChange={(next) =>
          void flipSwitch(next, setMinimizeToTray, (value) => setSetting('minimizeToTray', value), () => {
            toast.error('Failed to set minimize to tray setting')
            logError('[Settings] Failed to toggle minimize_to_tray setting')
          })
        }
      />
      <Toggle
        label="Open debug page in a new window"
        checked={debugNewWindow}
        onChange={(next) =>
          void flipSwitch(next, setDebugNewWindow, (value) => setSettingAndAnnounce('debugOpenInNewWindow', value), () =>
            toast.error('Failed to set debug open behavior setting'),
          )
        }
      />
    </Section>
  )
}
