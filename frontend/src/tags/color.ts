export interface Hsla {
  h: number
  s: number
  l: number
  a: number
}

const round2 = (n: number) => Math.round(n * 100) / 100

/** The stored text of a colour: "hsla(h, s%, l%, a)", saturation and lightness to two decimals. */
export function hslaText({ h, s, l, a }: Hsla): string {
  return `hsla(${h}, ${round2(s)}%, ${round2(l)}%, ${a})`
}

export function hslToHex(h: number, s: number, l: number): string {
  const sat = s / 100
  const light = l / 100
  const k = (n: number) => (n + h / 30) % 12
  const chroma = sat * Math.min(light, 1 - light)
  const channel = (n: number) => {
    const value = light - chroma * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1))
    return Math.round(value * 255)
      .toString(16)
      .padStart(2, '0')
  }
  return `#${channel(0)}${channel(8)}${channel(4)}`
}

export function hexToHsla(hex: string): Hsla | null {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(hex.trim())
  if (!match) return null
  let digits = match[1]
  if (digits.length === 3) digits = [...digits].map((c) => c + c).join('')
  const [r, g, b] = [0, 2, 4].map((i) => Number.parseInt(digits.slice(i, i + 2), 16) / 255)
  const a = digits.length === 8 ? round2(Number.parseInt(digits.slice(6, 8), 16) / 255) : 1
  const max = Math.max(r, g, b)
  const min = Math.min(r, g, b)
  const l = (max + min) / 2
  let h = 0
  let s = 0
  if (max !== min) {
    const d = max - min
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min)
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0)
    else if (max === g) h = (b - r) / d + 2
    else h = (r - g) / d + 4
    h *= 60
  }
  return { h: Math.round(h), s: s * 100, l: l * 100, a }
}

/** Reads a stored colour ("#hex", "hsl(...)" or "hsla(...)"); null when it is neither. */
export function parseColor(text: string): Hsla | null {
  const hex = hexToHsla(text)
  if (hex) return hex
  const match = /^hsla?\(\s*([\d.]+)\s*,\s*([\d.]+)%\s*,\s*([\d.]+)%\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(text.trim())
  if (!match) return null
  return { h: Number(match[1]), s: Number(match[2]), l: Number(match[3]), a: match[4] === undefined ? 1 : Number(match[4]) }
}

export const PALETTE_LIGHTNESS = [92, 84, 75, 65, 55, 45, 35, 26, 18, 10]
export const PALETTE_HUES = Array.from({ length: 20 }, (_, i) => i * 18)

/** The 200 palette swatches, row by row. */
export function paletteColors(): string[] {
  return PALETTE_LIGHTNESS.flatMap((l) => PALETTE_HUES.map((h) => hslToHex(h, 75, l)))
}
