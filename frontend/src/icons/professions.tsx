// The profession and specialisation marks: a shape per generation (core, then
// the four generations of specialisations) in the profession's colour, with
// the name's first two letters. Drawn for brenk.
import { createElement, type ReactNode } from 'react'
import { svgAttributes, svgImageUrl } from './svgImage'

export const PROFESSION_FAMILIES: Array<[core: string, specs: [string, string, string, string]]> = [
  ['guardian', ['dragonhunter', 'firebrand', 'willbender', 'luminary']],
  ['warrior', ['berserker', 'spellbreaker', 'bladesworn', 'paragon']],
  ['revenant', ['herald', 'renegade', 'vindicator', 'conduit']],
  ['ranger', ['druid', 'soulbeast', 'untamed', 'galeshot']],
  ['thief', ['daredevil', 'deadeye', 'specter', 'antiquary']],
  ['engineer', ['scrapper', 'holosmith', 'mechanist', 'amalgam']],
  ['elementalist', ['tempest', 'weaver', 'catalyst', 'evoker']],
  ['mesmer', ['chronomancer', 'mirage', 'virtuoso', 'troubadour']],
  ['necromancer', ['reaper', 'scourge', 'harbinger', 'ritualist']],
]

// The shape of each generation. Filled on the shape itself: a group around it
// was one more element in every table row that shows a profession.
const SHAPES: Array<['circle' | 'path', Record<string, string>]> = [
  ['circle', { cx: '12', cy: '12', r: '10.5' }],
  ['path', { d: 'M12 1.5 22.5 12 12 22.5 1.5 12Z' }],
  ['path', { d: 'M12 1.5l9.1 5.25v10.5L12 22.5l-9.1-5.25V6.75Z' }],
  ['path', { d: 'M3 3h18v11l-9 8.5L3 14Z' }],
  ['path', { d: 'M12 1.5l3 6.2 6.8.9-5 4.7 1.3 6.7L12 16.8 5.9 20l1.3-6.7-5-4.7 6.8-.9Z' }],
]

const initialsOf = (name: string) => name.slice(0, 2).replace(/^./, (c) => c.toUpperCase())
const label = (generation: number) => ({ x: '12', y: generation === 4 ? '14.5' : '15.5', size: generation === 4 ? '6' : '9' })
const FONT = 'system-ui, sans-serif'

export function professionDrawing(name: string, core: string, generation: number): (size: number) => ReactNode {
  const [tag, shape] = SHAPES[generation]
  const text = label(generation)
  return (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" style={{ color: `var(--color-${core})` }}>
      {createElement(tag, { ...shape, fill: 'currentColor' })}
      <text x={text.x} y={text.y} textAnchor="middle" fontSize={text.size} fontWeight="700" fontFamily={FONT} fill="#fff">
        {initialsOf(name)}
      </text>
    </svg>
  )
}

/**
 * The same mark as an image address (an SVG document in a data: URL), in the
 * profession's colour as the page's style sheet gives it. The engine draws an
 * image once per size and copies its pixels after, where an inline drawing
 * with text is laid out and drawn anew in every table row.
 */
export function professionImageUrl(name: string, core: string, generation: number): string {
  const [tag, shape] = SHAPES[generation]
  const text = label(generation)
  const colour = getComputedStyle(document.documentElement).getPropertyValue(`--color-${core}`).trim() || 'currentColor'
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><${tag} ${svgAttributes({ ...shape, fill: colour })}/>` +
    `<text x="${text.x}" y="${text.y}" text-anchor="middle" font-size="${text.size}" font-weight="700" font-family="${FONT}" fill="#fff">${initialsOf(name)}</text></svg>`
  return svgImageUrl(svg)
}
