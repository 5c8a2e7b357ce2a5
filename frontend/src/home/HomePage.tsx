import { useCallback, useEffect, useRef, useState } from 'react'
import { getSetting, setSetting } from '../settings/settings'
import { OnboardingWizard } from './OnboardingWizard'
import { RecentLogsTile } from './RecentLogsTile'
import { TileGrid } from './TileGrid'
import { normalise, readLayout, writeLayout, type PlacedTile } from './layout'

type HomeState = { view: 'loading' } | { view: 'failed' } | { view: 'wizard'; stored: unknown } | { view: 'dashboard'; stored: unknown }

function tileContent(id: string) {
  return id === 'recent-logs' ? <RecentLogsTile /> : null
}

function Dashboard({ stored }: { stored: unknown }) {
  const [tiles, setTiles] = useState<PlacedTile[]>(() => normalise(readLayout(stored)))
  const written = useRef<string | null>(null)

  // Every layout the grid holds is stored, the loaded one included. A failed
  // write only loses this arrangement; the grid keeps working.
  useEffect(() => {
    const layout = writeLayout(tiles)
    const text = JSON.stringify(layout)
    if (text === written.current) return
    written.current = text
    setSetting('homeLayout', layout).catch(() => {})
  }, [tiles])

  const onChange = useCallback((next: PlacedTile[]) => setTiles(next), [])
  return (
    <div className="flex flex-col gap-3 p-6" data-testid="dashboard">
      <h1 className="sr-only">Home</h1>
      <TileGrid tiles={tiles} onChange={onChange} content={tileContent} />
    </div>
  )
}

/** "/": the set-up wizard until it is completed, then the dashboard. */
export function HomePage() {
  const [state, setState] = useState<HomeState>({ view: 'loading' })

  useEffect(() => {
    let shown = true
    Promise.all([getSetting('onboarding'), getSetting('homeLayout')]).then(
      ([onboarding, layout]) => {
        if (!shown) return
        setState(onboarding === null || onboarding === true ? { view: 'wizard', stored: layout } : { view: 'dashboard', stored: layout })
      },
      () => shown && setState({ view: 'failed' }),
    )
    return () => {
      shown = false
    }
  }, [])

  if (state.view === 'wizard') {
    const stored = state.stored
    return <OnboardingWizard onComplete={() => setState({ view: 'dashboard', stored })} />
  }
  if (state.view === 'dashboard') return <Dashboard stored={state.stored} />
  return null
}
