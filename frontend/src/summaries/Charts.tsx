import { Bar, BarChart, CartesianGrid, Cell, ResponsiveContainer, Tooltip, XAxis, YAxis, type YAxisTickContentProps } from 'recharts'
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

function ChartFrame({ title, rows, children }: { title: string; rows: number; children: React.ReactElement }) {
  return (
    <figure className="min-w-0 flex-1 rounded-box border border-base-300 p-3">
      <figcaption className="mb-2 font-semibold">{title}</figcaption>
      {rows === 0 ? (
        <p className="text-sm opacity-70">No data</p>
      ) : (
        <ResponsiveContainer width="100%" height={Math.max(120, rows * BAR_HEIGHT + 40)}>
          {children}
        </ResponsiveContainer>
      )}
    </figure>
  )
}

const axisTick = { fill: 'currentColor', fontSize: 12 }
// Room for one character of the 12 px axis font, for cutting a long name.
const CHARACTER_WIDTH = 6.5

// Nothing on the axes is measured in the document. The library measures a
// label by writing it into the page and reading its size back: one forced
// layout of the whole page per word, which took seconds for a dialog's first
// two charts. Category names go on one line, cut with "…" (the whole name in
// its title) where the axis is too narrow; the count axis shows every tick of
// its scale (a handful of short numbers) instead of measuring which fit.
function categoryTick({ x, y, width, payload }: YAxisTickContentProps) {
  const name = String(payload?.value ?? '')
  const cut = cutLabel(name, Math.floor(Number(width ?? 0) / CHARACTER_WIDTH))
  return (
    <text x={x} y={y} dy="0.355em" textAnchor="end" fill="currentColor" fontSize={axisTick.fontSize}>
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
      <BarChart data={data} layout="vertical" margin={{ left: 8, right: 16 }}>
        <CartesianGrid strokeDasharray="3 3" horizontal={false} />
        <XAxis type="number" allowDecimals={false} interval={0} tick={axisTick} />
        <YAxis type="category" dataKey="label" width={110} interval={0} tick={categoryTick} />
        <Tooltip contentStyle={tooltipStyle} cursor={{ fillOpacity: 0.1 }} />
        <Bar dataKey="count" name="Count" isAnimationActive={false}>
          {data.map((entry, index) => (
            <Cell key={index} fill={entry.color} />
          ))}
        </Bar>
      </BarChart>
    </ChartFrame>
  )
}

/** Horizontal bars of successes and fails per boss, stacked. */
export function OutcomeChart({ title, counts }: { title: string; counts: BossCount[] | null | undefined }) {
  const data = outcomeBars(counts)
  return (
    <ChartFrame title={title} rows={data.length}>
      <BarChart data={data} layout="vertical" margin={{ left: 8, right: 16 }}>
        <CartesianGrid strokeDasharray="3 3" horizontal={false} />
        <XAxis type="number" allowDecimals={false} interval={0} tick={axisTick} />
        <YAxis type="category" dataKey="label" width={140} interval={0} tick={categoryTick} />
        <Tooltip contentStyle={tooltipStyle} cursor={{ fillOpacity: 0.1 }} />
        <Bar dataKey="success" name="Successes" stackId="outcome" fill={themeColor('--color-success', '#22c55e')} isAnimationActive={false} />
        <Bar dataKey="fail" name="Fails" stackId="outcome" fill={themeColor('--color-error', '#ef4444')} isAnimationActive={false} />
      </BarChart>
    </ChartFrame>
  )
}
