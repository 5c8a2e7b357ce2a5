// Drawings written out as SVG documents, for the icons the engine shows as
// images (an image is drawn once per size, where an inline drawing is built
// anew wherever it is shown).

const attributeText = (value: string | number) => String(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')

/** The attributes, named in their SVG spelling, as markup (`name="value"`). */
export function svgAttributes(attributes: Record<string, string | number>): string {
  return Object.entries(attributes)
    .map(([name, value]) => `${name}="${attributeText(value)}"`)
    .join(' ')
}

/** An SVG document as an image address. */
export function svgImageUrl(svg: string): string {
  return `data:image/svg+xml,${encodeURIComponent(svg)}`
}

/**
 * The image of `url` (made by `svgImageUrl`) under a short blob address, or
 * `url` itself where there are no blob addresses (the test document model).
 * The engine looks an image up by its address for every element showing it,
 * and a data: address holds the whole document.
 */
export function svgImageBlobUrl(url: string): string {
  if (typeof URL.createObjectURL !== 'function') return url
  const svg = decodeURIComponent(url.slice(url.indexOf(',') + 1))
  return URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }))
}
