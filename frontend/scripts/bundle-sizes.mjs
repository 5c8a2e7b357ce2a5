#!/usr/bin/env node
// Prints the sizes of a built front end (default: ./dist): each script and
// stylesheet, raw and Brotli-compressed (as the executable packs them), the
// start-up total (the entry, the scripts the page shell preloads and the
// scripts the entry imports statically) and the largest lazily loaded chunk.
//   node scripts/bundle-sizes.mjs [dist-folder]
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const dist = process.argv[2] ?? 'dist'
const assets = join(dist, 'assets')
const html = readFileSync(join(dist, 'index.html'), 'utf8')

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
const kb = (n) => `${(n / 1024).toFixed(1)} KB`

const files = readdirSync(assets)
  .filter((name) => name.endsWith('.js') || name.endsWith('.css'))
  .map((name) => {
    const bytes = readFileSync(join(assets, name))
    return { name, raw: bytes.length, br: brotli(bytes), text: bytes.toString('utf8') }
  })
  .sort((a, b) => b.raw - a.raw)

// Start-up files: those index.html names, and the scripts they import statically.
const startup = new Set([...html.matchAll(/\/assets\/([^"']+\.(?:js|css))/g)].map((m) => m[1]))
for (let grew = true; grew; ) {
  grew = false
  for (const file of files) {
    if (!startup.has(file.name)) continue
    for (const m of file.text.matchAll(/(?:^|[;\n}])\s*import\s*(?:[\w${},\s*]+from\s*)?["']\.\/([^"']+\.js)["']/g)) {
      if (!startup.has(m[1])) {
        startup.add(m[1])
        grew = true
      }
    }
  }
}

console.log('file'.padEnd(44), 'raw'.padStart(10), 'brotli'.padStart(10), ' loaded')
for (const f of files) {
  const when = startup.has(f.name) ? 'start' : 'lazy'
  console.log(f.name.padEnd(44), kb(f.raw).padStart(10), kb(f.br).padStart(10), ` ${when}`)
}
const js = files.filter((f) => f.name.endsWith('.js'))
const start = js.filter((f) => startup.has(f.name))
const lazy = js.filter((f) => !startup.has(f.name))
const sum = (list, key) => list.reduce((n, f) => n + f[key], 0)
const css = files.filter((f) => f.name.endsWith('.css') && startup.has(f.name))
const lazyCss = files.filter((f) => f.name.endsWith('.css') && !startup.has(f.name))
console.log('')
console.log(`start-up scripts: ${kb(sum(start, 'raw'))} (${kb(sum(start, 'br'))} Brotli) in ${start.length} file(s)`)
console.log(`stylesheet:       ${kb(sum(css, 'raw'))} (${kb(sum(css, 'br'))} Brotli)`)
if (lazyCss.length) console.log(`page stylesheets: ${kb(sum(lazyCss, 'raw'))} (${kb(sum(lazyCss, 'br'))} Brotli) in ${lazyCss.length} file(s)`)
if (lazy.length) {
  const largest = lazy.reduce((a, b) => (a.raw >= b.raw ? a : b))
  console.log(`largest lazy chunk: ${largest.name} ${kb(largest.raw)} (${kb(largest.br)} Brotli)`)
}
