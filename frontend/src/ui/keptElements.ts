import { cloneElement, createElement, type ReactElement } from 'react'

// Attributes each drawing sets for itself; the rest are the drawing's own.
const PER_USE = new Set(['class', 'role', 'aria-label', 'aria-hidden', 'width', 'height', 'data-path', 'title'])

type Kept = { attributes: Array<[string, string]>; nodes: Node[] }

/**
 * Elements that many table rows draw alike (a row's icons and buttons), with
 * no wrapper and no hook: the first drawing of a key is React's, its
 * attributes and child nodes are kept, and later elements of that key are
 * drawn empty and filled with native clones of them. A copy costs React one
 * element, where building the drawing cost it one per node. The drawing must
 * depend on its key alone and carry no handlers or state: an ancestor handles
 * its events and tells the parts apart by their attributes. The per-use
 * attributes (class, role, labels, size, `data-path`, title) are set by each
 * element itself.
 */
export function keptElements() {
  const kept = new Map<string, Kept>()
  // Per key, the owners whose element React drew before the key was kept.
  const drawers = new Map<string, Set<string>>()
  const keepers = new Map<string, (el: Element | null) => void>()
  const fillers = new Map<string, (el: Element | null) => void>()
  const keeper = (key: string) => {
    let ref = keepers.get(key)
    if (!ref) {
      ref = (el) => {
        if (!el || !el.firstChild || kept.has(key)) return
        kept.set(key, {
          attributes: [...el.attributes].filter((a) => !PER_USE.has(a.name)).map((a) => [a.name, a.value]),
          nodes: [...el.childNodes].map((node) => node.cloneNode(true)),
        })
      }
      keepers.set(key, ref)
    }
    return ref
  }
  const filler = (key: string) => {
    let ref = fillers.get(key)
    if (!ref) {
      const { attributes, nodes } = kept.get(key)!
      ref = (el) => {
        if (!el || el.firstChild) return
        for (const [name, value] of attributes) if (!el.hasAttribute(name)) el.setAttribute(name, value)
        el.append(...nodes.map((node) => node.cloneNode(true)))
      }
      fillers.set(key, ref)
    }
    return ref
  }
  return {
    has: (key: string) => kept.has(key),
    /**
     * `draw()` with the per-use props `own` the first time `key` is drawn;
     * after that a `type` element with `own`, filled with the kept copy. A
     * new key is a new element (a React key), never a copy in an old one.
     * An `owner` (a row's identity) whose element React drew goes on being
     * drawn by React: turned into a copy, its nodes would be replaced, and
     * the focus in them lost.
     */
    element(key: string, type: string, own: Record<string, unknown>, draw: () => ReactElement, owner?: string): ReactElement {
      const drew = owner !== undefined && drawers.get(key)?.has(owner) === true
      if (kept.has(key) && !drew) return createElement(type, { ...own, key, ref: filler(key) })
      if (owner !== undefined && !drew) drawers.set(key, (drawers.get(key) ?? new Set()).add(owner))
      return cloneElement(draw() as ReactElement<Record<string, unknown>>, { ...own, key, ref: keeper(key) })
    },
  }
}
