#!/usr/bin/env node
// Writes src/summaries/emblems.css: the guild-emblem art of this program,
// drawn here from simple geometric shapes, and its colour palette.
//   node scripts/emblem-art.mjs
//
// A guild's emblem names a background id (1-28), a foreground id (1-313)
// and colour ids (1-1711); the page draws each layer as a colour shown
// through a mask. Every id gets its own mask and colour, so any emblem
// draws, but none of it looks like, or comes from, the game's own art.
//
// Size: the masks are a small pool of shapes; each foreground layer names
// one of them through a custom property, so the sheet stays far below what
// one image per layer would take.
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const BACKGROUND_IDS = 28
export const FOREGROUND_IDS = 313
export const COLOR_IDS = 1711
// The properties are set on the emblem boxes only, never on the document
// root: a few thousand properties that every element inherits make each style
// recalculation of the page many times slower in the web view.
export const SCOPE = 'emblem-art'

const svg = (body) =>
  `url("data:image/svg+xml,${`<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'>${body}</svg>`
    .replace(/</g, '%3C')
    .replace(/>/g, '%3E')
    .replace(/#/g, '%23')}")`

const round = (n) => Math.round(n * 10) / 10

// A regular polygon (or star, with an inner radius) around the centre.
function polygon(points, radius, inner = 0, turn = 0, cx = 16, cy = 16) {
  const corners = inner > 0 ? points * 2 : points
  const out = []
  for (let i = 0; i < corners; i++) {
    const r = inner > 0 && i % 2 === 1 ? inner : radius
    const a = ((i / corners) * 360 + turn - 90) * (Math.PI / 180)
    out.push(`${round(cx + r * Math.cos(a))} ${round(cy + r * Math.sin(a))}`)
  }
  return `M${out.join('L')}Z`
}

const path = (d, rule = '') => `<path ${rule ? `fill-rule='${rule}' ` : ''}d='${d}'/>`
const circle = (r, cx = 16, cy = 16) => `<circle cx='${cx}' cy='${cy}' r='${r}'/>`
const ring = (outer, inner) =>
  path(`M16 ${16 - outer}a${outer} ${outer} 0 1 0 .1 0ZM16 ${16 - inner}a${inner} ${inner} 0 1 1-.1 0Z`, 'evenodd')

// Backgrounds fill most of the square; a few carry a cut-out so that the
// foreground reads on them.
const BACKGROUNDS = [
  path('M4 3H28V17Q28 26 16 30Q4 26 4 17Z'),
  circle(14),
  path(polygon(4, 15)),
  path('M3 3H29V29H3Z'),
  path(polygon(6, 15)),
  path(polygon(8, 15, 0, 22.5)),
  path('M8 2H24L30 8V24L24 30H8L2 24V8Z'),
  path(polygon(3, 16, 0, 0, 16, 19)),
  path('M5 2H27V30L16 23L5 30Z'),
  path(polygon(5, 15, 8)),
  path(polygon(8, 15, 10)),
  ring(15, 10),
  path('M3 3H29V29H3ZM9 9V23H23V9Z', 'evenodd'),
  path('M16 1L31 16L16 31L1 16ZM16 8L8 16L16 24L24 16Z', 'evenodd'),
  path('M4 3H28V17Q28 26 16 30Q4 26 4 17ZM8 7V17Q8 23 16 26Q24 23 24 17V7Z', 'evenodd'),
  path('M2 8Q16 0 30 8V24Q16 32 2 24Z'),
  path('M16 2Q30 2 30 16Q30 30 16 30Q2 30 2 16Q2 2 16 2ZM2 16H30V18H2Z', 'evenodd'),
  path(polygon(12, 15, 12)),
  path('M2 2H30L16 30Z'),
  path('M2 16L16 2L30 16V30H2Z'),
  path('M6 2H26Q30 2 30 6V26Q30 30 26 30H6Q2 30 2 26V6Q2 2 6 2Z'),
  path('M2 2H30V30H2ZM2 2L30 30V2Z', 'evenodd'),
  path(polygon(4, 15, 9, 45)),
  path('M16 1L30 9V23L16 31L2 23V9ZM16 7L7 12V20L16 25L25 20V12Z', 'evenodd'),
  path('M2 6H30V12H2ZM2 14H30V18H2ZM2 20H30V26H2Z'),
  path('M3 3H29V29H3ZM16 6L26 16L16 26L6 16Z', 'evenodd'),
  path(polygon(6, 15, 11, 30)),
  path('M2 10Q16 -2 30 10V30H2Z'),
]

// Foreground motifs: the main figure (layer 0) and an accent (layer 1).
const FIGURES = [
  path(polygon(5, 10, 4)),
  path(polygon(4, 10)),
  path(polygon(3, 10, 0, 0, 16, 17)),
  path(polygon(6, 10, 5)),
  path('M13 5H19V13H27V19H19V27H13V19H5V13H13Z'),
  path('M16 5L26 15H20V27H12V15H6Z'),
  path('M6 8L16 16L26 8V14L16 22L6 14Z'),
  path('M19 5A11 11 0 1 0 27 22A9 9 0 1 1 19 5Z'),
  circle(8),
  ring(10, 6),
  path('M6 9L9 6L16 13L23 6L26 9L19 16L26 23L23 26L16 19L9 26L6 23L13 16Z'),
  path('M8 6H24V10H18V26H14V10H8Z'),
  path(polygon(8, 10, 5, 22.5)),
  path('M16 4Q24 12 16 28Q8 12 16 4Z'),
  path('M5 16Q16 4 27 16Q16 28 5 16Z'),
  path('M8 24L16 6L24 24L16 19Z'),
  path('M6 10H26V14H6ZM6 18H26V22H6Z'),
  path('M16 4L20 12L28 12L22 18L24 27L16 22L8 27L10 18L4 12L12 12Z'),
  path('M10 6H22V18A6 6 0 0 1 10 18Z'),
  path('M6 26L16 6L26 26ZM12 22H20L16 14Z', 'evenodd'),
  path(polygon(12, 10, 7)),
  path('M14 4H18V28H14ZM6 10H26V14H6Z'),
  path('M16 4A12 12 0 0 1 16 28A6 6 0 0 1 16 16A6 6 0 0 0 16 4Z'),
  path('M6 6H14V14H6ZM18 18H26V26H18Z'),
]
const ACCENTS = [
  circle(3),
  circle(2, 16, 6),
  circle(2, 16, 26),
  path('M4 4H8V8H4ZM24 4H28V8H24ZM4 24H8V28H4ZM24 24H28V28H24Z'),
  path('M15 2H17V6H15ZM15 26H17V30H15ZM2 15H6V17H2ZM26 15H30V17H26Z'),
  ring(14, 12.5),
  path(polygon(4, 3)),
  path('M3 28H29V30H3Z'),
  path('M3 2H29V4H3Z'),
  path(polygon(5, 4, 1.6, 0, 16, 5)),
  path(polygon(3, 3, 0, 180, 16, 27)),
  circle(2, 6, 16),
  path('M6 14H10V18H6ZM22 14H26V18H22Z'),
  path('M14 14H18V18H14Z'),
  path(polygon(4, 2.5, 0, 0, 8, 8) + polygon(4, 2.5, 0, 0, 24, 8)),
  path(polygon(8, 4, 2)),
  '',
]

const fgFigure = (id) => (id - 1) % FIGURES.length
// Walks the accents at another stride, so that figure and accent pairs
// differ for every id.
const fgAccent = (id) => Math.floor((id - 1) / FIGURES.length + (id - 1) * 5) % ACCENTS.length

// Colours spread round the hue circle by the golden angle, with lightness
// and saturation stepping so that neighbouring ids stay apart.
function color(id) {
  const hue = (id * 137.508) % 360
  const sat = 0.45 + ((id * 7) % 5) * 0.1
  const light = 0.3 + ((id * 3) % 7) * 0.07
  const k = (n) => (n + hue / 30) % 12
  const a = sat * Math.min(light, 1 - light)
  const channel = (n) => Math.round(255 * (light - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1))))
  return `#${[channel(0), channel(8), channel(4)].map((c) => c.toString(16).padStart(2, '0')).join('')}`
}

export function emblemCss() {
  const lines = ['/* Generated by scripts/emblem-art.mjs: own geometric emblem art and palette. */', `.${SCOPE}{`]
  BACKGROUNDS.slice(0, BACKGROUND_IDS).forEach((body, i) => lines.push(`--emblem-background-${i + 1}:${svg(body)};`))
  FIGURES.forEach((body, i) => lines.push(`--emblem-figure-${i}:${svg(body)};`))
  ACCENTS.forEach((body, i) => lines.push(`--emblem-accent-${i}:${svg(body)};`))
  for (let id = 1; id <= FOREGROUND_IDS; id++) {
    lines.push(`--emblem-foreground-${id}-layer-0:var(--emblem-figure-${fgFigure(id)});`)
    lines.push(`--emblem-foreground-${id}-layer-1:var(--emblem-accent-${fgAccent(id)});`)
  }
  const colors = []
  for (let id = 1; id <= COLOR_IDS; id++) colors.push(`--color-${id}:${color(id)};`)
  lines.push(colors.join(''))
  lines.push('}')
  return lines.join('\n') + '\n'
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'summaries', 'emblems.css')
  writeFileSync(out, emblemCss())
  console.log(`wrote ${out}`)
}
