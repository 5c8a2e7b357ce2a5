import { afterEach, describe, expect, it } from 'vitest'
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { OutcomeChart, ProfessionChart } from './Charts'

afterEach(cleanup)

const plotRows = (chart: HTMLElement) => [...chart.querySelectorAll('svg.chart-plot > g')]
// The bars of a chart in their rows: [name shown, ...each part's x, width and fill].
const bars = (chart: HTMLElement) =>
  plotRows(chart)
    .filter((row) => row.querySelector('rect'))
    .map((row) => [
      [...row.querySelector('text')!.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''),
      ...[...row.querySelectorAll('rect')].slice(1).map((rect) => [rect.getAttribute('x'), rect.getAttribute('width'), rect.style.fill]),
    ])
// The numbers under the bars.
const ticks = (chart: HTMLElement) =>
  plotRows(chart)
    .filter((row) => !row.querySelector('rect'))
    .map((row) => row.textContent)

// Three bosses; the last one's name is longer than its column.
const OUTCOMES = [
  { logId: 131329, successCount: 3, failCount: 1 },
  { logId: 131330, successCount: 0, failCount: 2 },
  { logId: 131840, successCount: 1, failCount: 0 },
]

describe('charts', () => {
  it('draws a profession bar per entry in its colour, its length on a whole-number axis', () => {
    render(
      <ProfessionChart
        title="Specializations"
        counts={[
          { professionId: 7, count: 7 },
          { professionId: 99, count: 3 },
          { professionId: null, count: 1 },
        ]}
      />,
    )
    const chart = screen.getByRole('figure', { name: 'Specializations' })
    expect(bars(chart)).toEqual([
      ['Guardian', ['0%', '87.5%', '#36aae2']],
      ['Profession 99', ['0%', '37.5%', '#888888']],
      ['Unknown', ['0%', '12.5%', '#cb8b2f']],
    ])
    expect(ticks(chart)).toEqual(['0', '2', '4', '6', '8'])
    // Everything the bars show, for those who cannot see them.
    expect(within(chart).getByRole('img').getAttribute('aria-label')).toBe('Specializations: Guardian 7; Profession 99 3; Unknown 1')
  })

  it('stacks successes and fails per boss, every name shown and a long one cut with its whole name kept', () => {
    render(<OutcomeChart title="Boss Outcomes" counts={OUTCOMES} />)
    const chart = screen.getByRole('figure', { name: 'Boss Outcomes' })
    expect(bars(chart)).toEqual([
      ['Vale Guardian', ['0%', '75%', 'var(--color-success)'], ['75%', '25%', 'var(--color-error)']],
      ['Gorseval', ['0%', '0%', 'var(--color-success)'], ['0%', '50%', 'var(--color-error)']],
      ['Stronghold of the Fa…', ['0%', '25%', 'var(--color-success)'], ['25%', '0%', 'var(--color-error)']],
    ])
    expect(chart.querySelector('title')?.textContent).toBe('Stronghold of the Faithful')
  })

  it('shows a bar\'s values in a tooltip on hover, and with the keyboard\'s focus for the bar the arrow keys go to', () => {
    render(<OutcomeChart title="Boss Outcomes" counts={OUTCOMES} />)
    const plot = screen.getByRole('img')
    const rows = plot.querySelectorAll(':scope > g')
    const tip = () => screen.queryByRole('tooltip')?.textContent ?? null
    expect(tip()).toBeNull()
    fireEvent.pointerEnter(rows[1])
    expect(tip()).toBe('GorsevalSuccesses : 0Fails : 2')
    fireEvent.pointerLeave(plot)
    expect(tip()).toBeNull()

    fireEvent.focus(plot)
    expect(tip()).toBeNull()
    fireEvent.keyDown(plot, { key: 'ArrowDown' })
    expect(tip()).toBe('Vale GuardianSuccesses : 3Fails : 1')
    fireEvent.keyDown(plot, { key: 'ArrowRight' })
    expect(tip()).toBe('GorsevalSuccesses : 0Fails : 2')
    fireEvent.keyDown(plot, { key: 'ArrowDown' })
    // The tooltip names the boss in full; the last bar stays the last.
    expect(tip()).toBe('Stronghold of the FaithfulSuccesses : 1Fails : 0')
    fireEvent.keyDown(plot, { key: 'ArrowDown' })
    expect(tip()).toBe('Stronghold of the FaithfulSuccesses : 1Fails : 0')
    fireEvent.keyDown(plot, { key: 'ArrowUp' })
    expect(tip()).toBe('GorsevalSuccesses : 0Fails : 2')
    fireEvent.blur(plot)
    expect(tip()).toBeNull()
  })

  it('says "No data" without bars', () => {
    render(<ProfessionChart title="Profession Distribution" counts={[]} />)
    const chart = screen.getByRole('figure', { name: 'Profession Distribution' })
    expect(within(chart).getByText('No data')).toBeTruthy()
    expect(chart.querySelector('svg')).toBeNull()
  })
})
