import { useEffect, useState } from 'react'
import { PlayerDetailBody } from './details'
import { chartsDrawn, loadCharts } from './lazyCharts'
import type { PlayerDetail } from './types'

// A made-up player: a few cards' numbers, three bars in each chart.
const SAMPLE: PlayerDetail = {
  account: 'Sample.0000',
  evtcCount: 12,
  appearancePct: 50,
  dpsCount: 6,
  supportCount: 2,
  quicknessCount: 2,
  alacrityCount: 2,
  professionCounts: [
    { professionId: 1, count: 5 },
    { professionId: 2, count: 4 },
    { professionId: null, count: 3 },
  ],
  characterCount: 3,
  bossCounts: [
    { logId: 131329, successCount: 4, failCount: 1 },
    { logId: 131330, successCount: 3, failCount: 2 },
    { logId: 131331, successCount: 2, failCount: 0 },
  ],
  powerDamage: 1234567,
  condiDamage: 234567,
  breakbarDamage: 3456,
  damageTaken: 45678,
  barrierDamageTaken: 5678,
  evadedCount: 67,
  dodgeCount: 78,
  blockedCount: 89,
  downCount: 9,
  deadCount: 1,
  conditionCleansesCount: 123,
  resurrectCount: 4,
}

function whenIdle(run: () => void): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const handle = window.requestIdleCallback(run, { timeout: 1000 })
    return () => window.cancelIdleCallback(handle)
  }
  const timer = setTimeout(run, 100)
  return () => clearTimeout(timer)
}

/**
 * Draws a player's detail once, hidden and off screen, while the page rests
 * after its rows show, and drops it after a frame. The first drawing of a
 * detail on a document runs its code cold and styles the cards and charts for
 * the first time, which made the first detail the user opened take twice as
 * long as the next ones; this one is not in anybody's way. Once a detail was
 * drawn on the document (this one or the user's), nothing more is drawn.
 */
export function DetailWarmUp({ ready }: { ready: boolean }) {
  const [drawing, setDrawing] = useState(false)
  useEffect(() => {
    if (!ready || chartsDrawn()) return
    let cancel = () => {}
    let live = true
    void loadCharts().then(() => {
      if (live) cancel = whenIdle(() => setDrawing(!chartsDrawn()))
    })
    return () => {
      live = false
      cancel()
    }
  }, [ready])
  useEffect(() => {
    if (!drawing) return
    // Two frames: the drawing is styled, laid out and painted before it goes.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setDrawing(false))
    })
    return () => cancelAnimationFrame(frame)
  }, [drawing])
  if (!drawing) return null
  return (
    <div
      aria-hidden="true"
      data-testid="detail-warm-up"
      className="pointer-events-none invisible fixed top-0 left-0 flex w-[72rem] flex-col gap-3"
      style={{ contain: 'strict', height: '60rem', transform: 'translateX(-300vw)' }}
    >
      <PlayerDetailBody d={SAMPLE} />
    </div>
  )
}
