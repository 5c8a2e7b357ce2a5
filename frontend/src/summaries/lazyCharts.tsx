import { lazy, Suspense, useEffect, type ComponentProps } from 'react'
import { Loader } from '../ui/Loader'

type ChartsModule = typeof import('./Charts')

// Only the detail dialogs draw charts: entering a page parses the table's
// code alone, and the charts load once the page shows its rows (or when a
// dialog needs them first).
// Once loaded, the charts are drawn at once: a lazy component waits on its
// promise on its first drawing even then, and the dialog would show its
// loader and be drawn again.
let loaded: ChartsModule | null = null
// Whether the charts were drawn on this document (a detail, or the drawing
// that warms them): what the first drawing warms stays warm.
let drawn = false
export const chartsDrawn = () => drawn
export const loadCharts = () =>
  import('./Charts').then((module) => {
    loaded = module
    return module
  })

const LazyProfessionChart = lazy(() => loadCharts().then((m) => ({ default: m.ProfessionChart })))
const LazyOutcomeChart = lazy(() => loadCharts().then((m) => ({ default: m.OutcomeChart })))

export function ProfessionChart(props: ComponentProps<ChartsModule['ProfessionChart']>) {
  drawn = true
  if (loaded) return <loaded.ProfessionChart {...props} />
  return (
    <Suspense fallback={<Loader />}>
      <LazyProfessionChart {...props} />
    </Suspense>
  )
}

export function OutcomeChart(props: ComponentProps<ChartsModule['OutcomeChart']>) {
  drawn = true
  if (loaded) return <loaded.OutcomeChart {...props} />
  return (
    <Suspense fallback={<Loader />}>
      <LazyOutcomeChart {...props} />
    </Suspense>
  )
}

/** Loads the charts in the background after the frame that shows `ready` (the page's rows). */
export function usePreloadCharts(ready: boolean) {
  useEffect(() => {
    if (!ready) return
    let timer: ReturnType<typeof setTimeout> | undefined
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => void loadCharts(), 0)
    })
    return () => {
      cancelAnimationFrame(frame)
      clearTimeout(timer)
    }
  }, [ready])
}
