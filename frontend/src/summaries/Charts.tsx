import { useState, type ReactElement } from 'react'
import { Bar, BarChart, CartesianGrid, Cell, ResponsiveContainer, Tooltip, XAxis, YAxis, type XAxisTickContentProps, type YAxisTickContentProps } from 'recharts'
import { cutLabel, outcomeBars, professionBars } from './format'
import type { BossCount, ProfessionCount } from './types'

const BAR_HEIGHT = 26
const tooltipStyle = { backgroundColor: 'var(--color-base-100)', border: '1px solid var(--color-base-300)', borderRadius: '0.5rem' }

// The theme's colour of `name` as the document has it now (chart shapes take
// colours as attributes, where a custom property does not resolve).
function themeColor(name: string, fallback: string): string {
  if (typeof document === 'undefined') return fallback
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback
}

// The hover tooltip measures its box whenever it is drawn, a forced layout of
// the whole page while the dialog opens; it joins the chart once the pointer
// or the keyboard's focus first reaches the chart, which is when it can show.
function ChartFrame({ title, rows, children }: { title: string; rows: number; children: (tooltip: ReactElement | null) => ReactElement }) {
  const [reached, setReached] = useState(false)
  const reach = () => setReached(true)
  return (
    <figure className="min-w-0 flex-1 rounded-box border border-base-300 p-3" onPointerEnter={reach} onFocus={reach}>
      <figcaption className="mb-2 font-semibold">{title}</figcaption>
      {rows === 0 ? (
        <p className="text-sm opacity-70">No data</p>
      ) : (
        <ResponsiveContainer width="100%" height={Math.max(120, rows * BAR_HEIGHT + 40)}>
          {children(reached ? <Tooltip contentStyle={tooltipStyle} cursor={{ fillOpacity: 0.1 }} /> : null)}
        </ResponsiveContainer>
      )}
    </figure>
  )
}

const TICK_FONT_SIZE = 12
// Room for one character of the 12 px axis font, for cutting a long name.
const CHARACTER_WIDTH = 6.5

// Nothing on the axes is measured in the document. The library measures a
// label by writing it into the page and reading its size back: one forced
// layout of the whole page per word, which took seconds for a dialog's first
// two charts. Category names go on one line, cut with "…" (the whole name in
// its title) where the axis is too narrow; the count axis shows every tick of
// its scale (a handful of short numbers) instead of measuring which fit, each
// drawn as plain text (the library's own tick text measures its words too).
function countTick({ x, y, payload }: XAxisTickContentProps) {
  return (
    <text x={x} y={y} dy="0.71em" textAnchor="middle" fill="currentColor" fontSize={TICK_FONT_SIZE}>
      {String(payload?.value ?? '')}
    </text>
  )
}

function categoryTick({ x, y, width, payload }: YAxisTickContentProps) {
  const name = String(payload?.value ?? '')
  const cut = cutLabel(name, Math.floor(Number(width ?? 0) / CHARACTER_WIDTH))
  return (
    <text x={x} y={y} dy="0.355em" textAnchor="end" fill="currentColor" fontSize={TICK_FONT_SIZE}>
      {cut !== null && <title>{name}</title>}
      {cut ?? name}
    </text>
  )
}

/** Horizontal bars of profession counts, each in its base profession's colour. */
export function ProfessionChart({ title, counts }: { title: string; counts: ProfessionCount[] | null | undefined }) {
  const data = professionBars(counts)
  return (
    <ChartFrame title={title} rows={data.length}>
      {(tooltip) => (
        <BarChart data={data} layout="vertical" margin={{ left: 8, right: 16 }}>
          <CartesianGrid strokeDasharray="3 3" horizontal={false} />
          <XAxis type="number" allowDecimals={false} interval={0} tick={countTick} />
          <YAxis type="category" dataKey="label" width={110} interval={0} tick={categoryTick} />
          {tooltip}
          <Bar dataKey="count" name="Count" isAnimationActive={false}>
            {data.map((entry, index) => (
              <Cell key={index} fill={entry.color} />
            ))}
          </Bar>
        </BarChart>
      )}
    </ChartFrame>
  )
}

/** Horizontal bars of successes and fails per boss, stacked. */
export function OutcomeChart({ title, counts }: { title: string; counts: BossCount[] | null | undefined }) {
  const data = outcomeBars(counts)
  return (
    <ChartFrame title={title} rows={data.length}>
      {(tooltip) => (
        <BarChart data={data} layout="vertical" margin={{ left: 8, right: 16 }}>
          <CartesianGrid strokeDasharray="3 3" horizontal={false} />
          <XAxis type="number" allowDecimals={false} interval={0} tick={countTick} />
          <YAxis type="category" dataKey="label" width={140} interval={0} tick={categoryTick} />
          {tooltip}
          <Bar dataKey="success" name="Successes" stackId="outcome" fill={themeColor('--color-success', '#22c55e')} isAnimationActive={false} />
          <Bar dataKey="fail" name="Fails" stackId="outcome" fill={themeColor('--color-error', '#ef4444')} isAnimationActive={false} />
        </BarChart>
      )}
    </ChartFrame>
  )
}
