import { useEffect, useState } from 'react'
import { invoke } from '../../bridge'
import { logError } from '../../logging/log'
import { getSetting, setSetting } from '../settings'
import { addDirectories, directoriesReady } from '../format'
import { InfoTip, Section, Warning } from './controls'

function chooseFolders(multiple: boolean, title: string): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options: { directory: true, multiple, title } })
}

/** The scan and cache directories; `onReadyChange` hears whether both are set up. */
export function DirectoriesSection({ onReadyChange }: { onReadyChange?: (ready: boolean) => void }) {
  const [scan, setScan] = useState<string[]>([])
  const [cache, setCache] = useState('')

  useEffect(() => {
    let shown = true
    Promise.all([getSetting('scanDirectories'), getSetting('logDataCacheDirectory')]).then(
      ([dirs, dir]) => {
        if (!shown) return
        setScan(Array.isArray(dirs) ? dirs.filter((d): d is string => typeof d === 'string') : [])
        setCache(typeof dir === 'string' ? dir : '')
      },
      () => logError('[Log Dir] Failed to load scan directories or cache directory'),
    )
    return () => {
      shown = false
    }
  }, [])

  useEffect(() => {
    onReadyChange?.(directoriesReady(scan, cache))
  }, [scan, cache, onReadyChange])

  const add = async () => {
    try {
      const chosen = await chooseFolders(true, 'Select ZEVTC Scan Directories')
      const list = Array.isArray(chosen) ? chosen : typeof chosen === 'string' ? [chosen] : []
      if (list.length === 0) return
      const next = addDirectories(scan, list)
      await setSetting('scanDirectories', next)
      setScan(next)
    } catch {
      logError('[Log Dir] Failed to add directories')
    }
  }

  const remove = async (path: string) => {
    try {
      const next = scan.filter((d) => d !== path)
      await setSetting('scanDirectories', next)
      setScan(next)
    } catch {
      logError('[Log Dir] Failed to remove directories')
    }
  }

  const chooseCache = async () => {
    try {
      const chosen = await chooseFolders(false, 'Select Log Data Cache Directory')
      const dir = Array.isArray(chosen) ? chosen[0] : chosen
      if (typeof dir !== 'string' || !dir) return
      await setSetting('logDataCacheDirectory', dir)
      setCache(dir)
    } catch {
      logError('[Log Dir] Failed to set cache directory')
    }
  }

  const clearCache = async () => {
    try {
      await setSetting('logDataCacheDirectory', null)
      setCache('')
    } catch {
      logError('[Log Dir] Failed to clear cache directory')
    }
  }

  const hasCache = cache.trim() !== ''
  return (
    <>
      <Section
        title="Log Directory"
        lead={
          <span className="flex items-center gap-1">
            <span>
              Add the location of your logs, these locations will be scanned for <code>.zevtc</code> files
            </span>
            <InfoTip>
              <span>This is typically located at:</span>
              <strong>Windows</strong>
              <code>Documents/Guild Wars 2/addons/arcdps/arcdps.cbtlogs/</code>
              <hr />
              <strong>Linux</strong>
              <span>Lutris:</span>
              <code>$HOME/Games/guild-wars-2/drive_c/users/$USER/Documents/Guild Wars 2/addons/arcdps/arcdps.cbtlogs/</code>
              <span>Steam:</span>
              <code>$HOME/.steam/steam/steamapps/compatdata/1284210/pfx/drive_c/users/steamuser/Documents/Guild Wars 2/addons/arcdps/arcdps.cbtlogs/</code>
            </InfoTip>
          </span>
        }
      >
        <ul className="flex flex-col gap-1" aria-label="Scan directories">
          {scan.map((dir) => (
            <li key={dir} className="flex items-center justify-between gap-2 rounded bg-base-200 px-2 py-1 text-sm">
              <span className="break-all">{dir}</span>
              <button type="button" className="btn btn-ghost btn-xs" onClick={() => void remove(dir)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
        <div>
          <button type="button" className="btn btn-sm" onClick={() => void add()}>
            Add
          </button>
        </div>
      </Section>
      <Section
        title="Log Cache Directory"
        tip={
          <>
            <span>The log cache stores Elite Insights output files used by Brenk to analyze parsed logs.</span>
            <span>This directory must be configured before logs can be parsed.</span>
          </>
        }
        lead="Select the directory where the EI output cache will be written. This directory is required for parsing logs."
      >
        {hasCache ? (
          <div className="flex items-center justify-between gap-2 rounded bg-base-200 px-2 py-1 text-sm">
            <span className="break-all" data-testid="cache-directory">
              {cache}
            </span>
            <button type="button" className="btn btn-ghost btn-xs" onClick={() => void clearCache()}>
              Clear
            </button>
          </div>
        ) : (
          <Warning>No cache directory selected.</Warning>
        )}
        <div>
          <button type="button" className="btn btn-sm" onClick={() => void chooseCache()}>
            {hasCache ? 'Change' : 'Select'}
          </button>
        </div>
      </Section>
    </>
  )
}
