import { useId, useMemo, useState, type KeyboardEvent, type ReactNode } from 'react'
import { countTicks, cutLabel, outcomeBars, professionBars } from './format'
import type { BossCount, ProfessionCount } from './types'

// The height of one bar's row; a chart is never lower than MIN_PLOT.
const BAR_HEIGHT = 26
const MIN_PLOT = 80
const TOP = 5
// Below the bars: the count axis, its ticks and their numbers.
const AXIS_HEIGHT = 30
// Room right of the bars for the last tick's number.
const RIGHT = 16
const TICK = 6
const TICK_FONT_SIZE = 12
// Room for one character of the 12 px axis font, for cutting a long name.
const CHARACTER_WIDTH = 6.5
const GRID_STROKE = '#ccc'
const AXIS_STROKE = '#666'

interface Part {
  name: string
  value: number
  color: string
}

interface Row {
  label: string
  parts: Part[]
}

const percent = (value: number, top: number) => `${(value / top) * 100}%`
const total = (row: Row) => row.parts.reduce((sum, part) => sum + part.value, 0)

/**
 * Horizontal bars over a count axis with a dashed grid, each bar one or more
 * stacked parts, with a tooltip on hover and, once the chart has the keyboard's
 * focus, for the bar the arrow keys go to. A dialog focuses its first chart
 * as it opens, so focus alone shows no tooltip over the bars.
 *
 * Drawn as plain SVG: nothing is measured in the document. The bars and the
 * grid are placed in percent of the plot's width, which the page's layout
 * gives it, so the chart needs neither the width nor any text's size; the
 * names left of the bars are cut with "…" to the characters their column
 * holds (the whole name in their title). A chart library of its own store,
 * selectors and measurements cost most of a detail dialog's opening.
 */
function BarChart({ title, rows, labelWidth }: { title: string; rows: Row[]; labelWidth: number }) {
  const [active, setActive] = useState<number | null>(null)
  const ticks = useMemo(() => countTicks(Math.max(0, ...rows.map(total))), [rows])
  const summary = useMemo(() => `${title}: ${rows.map((row) => `${row.label} ${row.parts.map((p) => (row.parts.length > 1 ? `${p.name} ${p.value}` : p.value)).join(', ')}`).join('; ')}`, [title, rows])
  if (rows.length === 0) {
    return (
      <ChartFigure title={title}>
        <p className="text-sm opacity-70">No data</p>
      </ChartFigure>
    )
  }
  const top = ticks[ticks.length - 1]
  const band = Math.max(MIN_PLOT, rows.length * BAR_HEIGHT) / rows.length
  const bottom = TOP + band * rows.length
  const room = Math.floor(labelWidth / CHARACTER_WIDTH)
  const move = (event: KeyboardEvent) => {
    const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key]
    if (step === undefined) return
    event.preventDefault()
    setActive((current) => Math.min(rows.length - 1, Math.max(0, (current ?? -1) + step)))
  }
  const shown = active === null ? null : rows[active]
  return (
    <ChartFigure title={title}>
      <div className="relative" style={{ paddingLeft: labelWidth, paddingRight: RIGHT }}>
        <svg
          className="chart-plot block w-full overflow-visible"
          height={bottom + AXIS_HEIGHT}
          role="img"
          aria-label={summary}
          tabIndex={0}
          onBlur={() => setActive(null)}
          onKeyDown={move}
          onPointerLeave={() => setActive(null)}
        >
          {ticks.map((tick) => (
            <line key={tick} x1={percent(tick, top)} x2={percent(tick, top)} y1={TOP} y2={bottom} stroke={GRID_STROKE} strokeDasharray="3 3" />
          ))}
          {rows.map((row, index) => {
            const y = TOP + index * band
            const cut = cutLabel(row.label, room)
            let start = 0
            return (
              <g key={index} onPointerEnter={() => setActive(index)}>
                <rect x="0" y={y} width="100%" height={band} fill="currentColor" fillOpacity={active === index ? 0.1 : 0} />
                {row.parts.map((part) => {
                  const x = start
                  start += part.value
                  return <rect key={part.name} x={percent(x, top)} y={y + band * 0.1} width={percent(part.value, top)} height={band * 0.8} style={{ fill: part.color }} />
                })}
                <line x1={-TICK} x2="0" y1={y + band / 2} y2={y + band / 2} stroke={AXIS_STROKE} />
                <text x={-TICK - 2} y={y + band / 2} dy="0.355em" textAnchor="end" fill="currentColor" fontSize={TICK_FONT_SIZE}>
                  {cut !== null && <title>{row.label}</title>}
                  {cut ?? row.label}
                </text>
              </g>
            )
          })}
          <line x1="0" x2="0" y1={TOP} y2={bottom} stroke={AXIS_STROKE} />
          <line x1="0" x2="100%" y1={bottom} y2={bottom} stroke={AXIS_STROKE} />
          {ticks.map((tick) => (
            <g key={tick}>
              <line x1={percent(tick, top)} x2={percent(tick, top)} y1={bottom} y2={bottom + TICK} stroke={AXIS_STROKE} />
              <text x={percent(tick, top)} y={bottom + TICK + 2} dy="0.71em" textAnchor="middle" fill="currentColor" fontSize={TICK_FONT_SIZE}>
                {tick}
              </text>
            </g>
          ))}
        </svg>
        {shown && active !== null && (
          <div
            role="tooltip"
            className="pointer-events-none absolute z-10 rounded-box border border-base-300 bg-base-100 px-3 py-2 text-sm shadow"
            style={{ left: labelWidth + 8, top: TOP + (active + 1) * band }}
            data-testid="chart-tooltip"
          >
            <p className="font-medium">{shown.label}</p>
            {shown.parts.map((part) => (
              <p key={part.name} style={{ color: part.color }}>{`${part.name} : ${part.value}`}</p>
            ))}
          </div>
        )}
      </div>
    </ChartFigure>
  )
}

function ChartFigure({ title, children }: { title: string; children: ReactNode }) {
  const caption = useId()
  return (
    <figure className="min-w-0 flex-1 rounded-box border border-base-300 p-3" aria-labelledby={caption}>
      <figcaption id={caption} className="mb-2 font-semibold">
        {title}
      </figcaption>
      {children}
    </figure>
  )
}

/** Horizontal bars of profession counts, each in its base profession's colour. */
export function ProfessionChart({ title, counts }: { title: string; counts: ProfessionCount[] | null | undefined }) {
  const rows = useMemo(() => professionBars(counts).map((bar) => ({ label: bar.label, parts: [{ name: 'Count', value: bar.count, color: bar.color }] })), [counts])
  return <BarChart title={title} rows={rows} labelWidth={110} />
}

/** Horizontal bars of successes and fails per boss, stacked. */
export function OutcomeChart({ title, counts }: { title: string; counts: BossCount[] | null | undefined }) {
  const rows = useMemo(
    () =>
      outcomeBars(counts).map((bar) => ({
        label: bar.label,
        parts: [
          { name: 'Successes', value: bar.success, color: 'var(--color-success)' },
          { name: 'Fails', value: bar.fail, color: 'var(--color-error)' },
        ],
      })),
    [counts],
  )
  return <BarChart title={title} rows={rows} labelWidth={140} />
}
