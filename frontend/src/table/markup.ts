// Helpers for cells given as markup (a column's `html`): the engine parses
// that markup as it is, so whatever came from a log, a tag or a group goes
// through these first.

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

/** `text` as markup that shows it as text, in an element or in a quoted attribute. */
export function escapeHtml(text: string | number): string {
  return String(text).replace(/[&<>"']/g, (c) => ENTITIES[c])
}

// Hex, a colour's name, or rgb/rgba/hsl/hsla of plain numbers (with %, deg
// or a / before the alpha): nothing that can end the declaration or reach
// outside it.
const NUMBER = String.raw`[+-]?(?:\d+\.?\d*|\.\d+)(?:%|deg)?`
const COLOUR = new RegExp(String.raw`^(?:#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})|[a-z]+|(?:rgba?|hsla?)\(\s*${NUMBER}(?:\s*[,/]?\s*${NUMBER}){2,3}\s*\))$`, 'i')

/** `colour` if it is a plain colour value (see above), else `fallback`: for a `style` written into markup. */
export function cssColour(colour: string | null | undefined, fallback: string): string {
  const value = colour?.trim() ?? ''
  return COLOUR.test(value) ? value : fallback
}
