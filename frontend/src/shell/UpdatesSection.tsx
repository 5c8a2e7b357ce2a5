import { useEffect, useState } from 'react'
import { invoke } from '../bridge'
import { checkForUpdates, useUpdateState, type UpdateState } from './updates'

export function updateStatusText(s: UpdateState): string {
  const v = s.info?.version ?? '?'
  switch (s.phase) {
    case 'checking':
      return 'Checking for updates…'
    case 'available':
      return `Version ${v} is ready to download`
    case 'aur-available':
      return `Version ${v} is available via AUR`
    case 'downloading':
      return `Downloading version ${v}... ${Math.round(s.progress?.percent ?? 0)}%`
    case 'downloaded':
      return `Version ${v} is ready to install`
    case 'installing':
      return 'Installing update...'
    case 'up-to-date':
      return 'Startup and manual checks are enabled. No update is currently available.'
    case 'error':
      return s.error || 'The last update check failed.'
    default:
      return 'Check for updates on startup, or run a manual check here.'
  }
}

/** The settings page's "Updates" section. */
export function UpdatesSection() {
  const state = useUpdateState()
  const [version, setVersion] = useState<string | null>(null)
  useEffect(() => {
    let shown = true
    invoke<string>('plugin:app|version')
      .then((v) => shown && setVersion(v))
      .catch(() => {})
    return () => {
      shown = false
    }
  }, [])
  const busy = state.phase === 'checking' || state.phase === 'downloading' || state.phase === 'installing'
  return (
    <section className="flex flex-col gap-2 rounded-box border border-base-300 p-4">
      <h2 className="text-lg font-semibold">Updates</h2>
      <div className="flex items-center justify-between gap-4">
        <div>
          <div className="font-medium">
            Brenk <span className="opacity-70">{version ?? '?'}</span>
          </div>
          <div className="text-sm opacity-80">{updateStatusText(state)}</div>
        </div>
        <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void checkForUpdates('manual').catch(() => {})}>
          {state.phase === 'checking' ? 'Checking…' : 'Check now'}
        </button>
      </div>
      {state.phase === 'aur-available' && state.info && (
        <div className="text-sm">
          <p>Update available - install via your package manager</p>
          <p className="opacity-70">This build is managed by AUR and cannot auto-update.</p>
          <code className="mt-1 block rounded bg-base-300 px-2 py-1">yay -Syu brenk</code>
        </div>
      )}
    </section>
  )
}
