import DOMPurify from 'dompurify'

export interface HtmlBlock {
  type: 'media' | 'text'
  html: string
}

// The core's allow-list for feed HTML, applied again here: the page never
// trusts markup it did not check itself.
const ALLOWED_TAGS = [
  'a', 'abbr', 'acronym', 'area', 'article', 'aside', 'b', 'bdi', 'bdo', 'blockquote', 'br', 'caption', 'center', 'cite',
  'code', 'col', 'colgroup', 'data', 'dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure',
  'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'i', 'img', 'ins', 'kbd', 'li', 'map', 'mark',
  'nav', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'rtc', 'ruby', 's', 'samp', 'small', 'span', 'strike', 'strong', 'sub',
  'summary', 'sup', 'table', 'tbody', 'td', 'th', 'thead', 'time', 'tr', 'tt', 'u', 'ul', 'var', 'wbr', 'iframe',
  'video', 'source', 'tfoot',
]
const ALLOWED_ATTR = [
  'lang', 'title', 'class', 'href', 'hreflang', 'target', 'align', 'alt', 'height', 'loading', 'src', 'width', 'allow',
  'allowfullscreen', 'frameborder', 'controls', 'muted', 'playsinline', 'poster', 'type', 'dir', 'cite', 'char',
  'charoff', 'span', 'datetime', 'size', 'start', 'summary', 'colspan', 'headers', 'rowspan', 'scope',
]
const REMOVED = 'script, style, object, embed, form, input, button, textarea'
const URL_ATTRS = ['src', 'poster', 'href']

const isHttps = (value: string | null) => !!value && /^https:\/\//i.test(value.trim())
const isWebLink = (value: string | null) => !!value && /^(https?:\/\/|mailto:)/i.test(value.trim())

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

/**
 * Makes an inert document's tree safe to insert into the app: whatever
 * loads (images, frames, media) must come from an https address, so a
 * relative address can never reach the app's own origin; frames are
 * sandboxed and send no referrer.
 */
function confine(root: Element) {
  for (const el of root.querySelectorAll(REMOVED)) el.remove()
  for (const el of root.querySelectorAll('[srcdoc], [srcset]')) {
    el.removeAttribute('srcdoc')
    el.removeAttribute('srcset')
  }
  for (const el of root.querySelectorAll('*')) {
    for (const attr of URL_ATTRS) {
      if (!el.hasAttribute(attr)) continue
      const keep = attr === 'href' ? isWebLink(el.getAttribute(attr)) : isHttps(el.getAttribute(attr))
      if (!keep) el.removeAttribute(attr)
    }
  }
  for (const frame of root.querySelectorAll('iframe')) {
    if (!frame.hasAttribute('src')) {
      frame.remove()
      continue
    }
    frame.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-presentation')
    frame.setAttribute('referrerpolicy', 'no-referrer')
    frame.setAttribute('loading', 'lazy')
  }
  // An entry's pictures load and decode as the reader scrolls to them, not while it opens.
  for (const img of root.querySelectorAll('img')) {
    img.setAttribute('loading', 'lazy')
    img.setAttribute('decoding', 'async')
  }
  for (const a of root.querySelectorAll('a')) {
    a.setAttribute('rel', 'noopener noreferrer')
    a.removeAttribute('target')
  }
}

/** The reader's blocks of an item's HTML, parsed inertly and sanitised. */
export function htmlBlocks(raw: string | null | undefined): HtmlBlock[] {
  if (!raw || raw.trim() === '') return []
  // DOMParser builds a document that runs nothing and loads nothing; the
  // removed elements go with their content before the sanitiser runs.
  const first = new DOMParser().parseFromString(`<div>${raw}</div>`, 'text/html').body.firstElementChild
  if (!first) return []
  for (const el of first.querySelectorAll(REMOVED)) el.remove()
  const clean = DOMPurify.sanitize(first.innerHTML, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    FORBID_TAGS: ['script', 'style', 'object', 'embed', 'form', 'input', 'button', 'textarea'],
    FORBID_ATTR: ['srcdoc', 'style'],
    ALLOW_DATA_ATTR: false,
    ADD_ATTR: [],
  })
  const doc = new DOMParser().parseFromString(`<div>${clean}</div>`, 'text/html')
  const wrapper = doc.body.firstElementChild
  if (!wrapper) return []
  confine(wrapper)
  const blocks: HtmlBlock[] = []
  for (const node of wrapper.childNodes) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      const el = node as Element
      const media = el.matches('iframe, video') || !!el.querySelector('iframe, video')
      blocks.push({ type: media ? 'media' : 'text', html: el.outerHTML })
    } else if (node.nodeType === Node.TEXT_NODE) {
      const text = (node.textContent ?? '').trim()
      if (text) blocks.push({ type: 'text', html: escapeText(text) })
    }
  }
  return blocks
}

const blocksOfItem = new WeakMap<object, HtmlBlock[]>()

/**
 * The blocks of a feed item, worked out once per item: a feed's answer
 * replaces its items and never changes one, so an item's blocks stay what
 * its HTML gives for as long as the item is held.
 */
export function itemBlocks(item: { rawSummary: string | null | undefined }): HtmlBlock[] {
  let blocks = blocksOfItem.get(item)
  if (blocks === undefined) {
    blocks = htmlBlocks(item.rawSummary)
    blocksOfItem.set(item, blocks)
  }
  return blocks
}
