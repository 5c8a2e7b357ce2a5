import type { Plugin, Rule } from 'postcss'

// WebKit checks each element inserted into or removed from the page against
// every `:has()` that could start or stop matching by it, and those whose
// argument is a state (focus, hover) of any descendant are checked for every
// element. A scrolled frame of the logs list inserts and removes hundreds of
// elements: the component library's few such alternatives took a third of
// that frame's script. None of them can match here: no button holds a
// focusable element of its own, and the items of a `join` are the buttons
// themselves, which the library's other alternatives (`.btn:focus-visible`,
// `:scope>:focus`, `:scope>.btn:hover`) already style.
const DESCENDANT_STATE = /(?<!:not\():has\((?:\.btn)?:(?:focus|focus-visible|hover)\)/

/**
 * Calls `visit` with each character of `text` from `from` on that is not in
 * quotes or escaped, until it returns true; gives that character's index
 * (the text's length if none).
 */
function scan(text: string, from: number, visit: (c: string, i: number) => boolean): number {
  let quote = ''
  for (let i = from; i < text.length; i += 1) {
    const c = text[i]
    if (quote) {
      if (c === '\\') i += 1
      else if (c === quote) quote = ''
    } else if (c === '"' || c === "'") quote = c
    else if (c === '\\') i += 1
    else if (visit(c, i)) return i
  }
  return text.length
}

/** `list` split at its top-level commas (not those in brackets, parentheses or quotes). */
export function splitSelectorList(list: string): string[] {
  const parts: string[] = []
  let depth = 0
  let start = 0
  scan(list, 0, (c, i) => {
    if (c === '(' || c === '[') depth += 1
    else if (c === ')' || c === ']') depth -= 1
    else if (c === ',' && depth === 0) {
      parts.push(list.slice(start, i).trim())
      start = i + 1
    }
    return false
  })
  parts.push(list.slice(start).trim())
  return parts
}

/** The index of the parenthesis that closes the one opened just before `from`. */
function closing(text: string, from: number): number {
  let depth = 1
  return scan(text, from, (c) => {
    if (c === '(') depth += 1
    else if (c === ')') depth -= 1
    return depth === 0
  })
}

/**
 * One selector without its alternatives on a descendant's state, in the
 * lists of its `:is()` and `:where()` too; null when nothing is left of it.
 */
export function withoutDescendantState(selector: string): string | null {
  const open = /:(?:is|where)\(/g
  let out = ''
  let i = 0
  for (let found = open.exec(selector); found; found = open.exec(selector)) {
    const inner = found.index + found[0].length
    const end = closing(selector, inner)
    const kept = keptAlternatives(splitSelectorList(selector.slice(inner, end)))
    if (kept.length === 0) return null
    out += selector.slice(i, inner) + kept.join(',') + ')'
    i = open.lastIndex = end + 1
  }
  out += selector.slice(i)
  // What was left inside the lists passed already: a match is outside them.
  return DESCENDANT_STATE.test(out) ? null : out
}

/** The alternatives of a selector list that something is left of. */
const keptAlternatives = (selectors: string[]) =>
  selectors.map(withoutDescendantState).filter((s): s is string => s !== null)

/** The build's style step that leaves those alternatives out of every rule. */
export function dropDescendantStateHas(): Plugin {
  return {
    postcssPlugin: 'brenk-drop-descendant-state-has',
    Rule(rule: Rule) {
      if (!rule.selector.includes(':has(')) return
      const kept = keptAlternatives(rule.selectors)
      if (kept.length === 0) rule.remove()
      else if (kept.join() !== rule.selectors.join()) rule.selectors = kept
    },
  }
}
