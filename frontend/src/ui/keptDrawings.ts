import { useRef } from 'react'

/**
 * First drawings kept by key, for what many rows draw alike (icons, a row's
 * action buttons). `ref(key)` is a wrapper's ref: a wrapper holding the first
 * drawing of its key has native clones of its nodes kept; a later, empty
 * wrapper of that key is filled with clones of those. A copy then costs one
 * native clone instead of React building it element by element. The wrapper
 * draws its content while `useDraws(key)` is true, and a new key must be a
 * new wrapper (a React key), never a copy beside an earlier drawing.
 */
export function keptDrawings() {
  const kept = new Map<string, Node[]>()
  return {
    has: (key: string) => kept.has(key),
    /**
     * Whether the calling wrapper draws `key` itself. A wrapper that drew a
     * key before it was kept goes on drawing it: turned into a copy on a
     * later render, its nodes would be replaced, and focus in them lost.
     */
    useDraws(key: string): boolean {
      const own = useRef<string | null>(null)
      if (!kept.has(key)) own.current = key
      return own.current === key
    },
    ref(key: string): (el: Element | null) => void {
      const nodes = kept.get(key)
      if (nodes) return (el) => void (el && !el.firstChild && el.append(...nodes.map((node) => node.cloneNode(true))))
      return (el) => void (el?.firstChild && !kept.has(key) && kept.set(key, [...el.childNodes].map((node) => node.cloneNode(true))))
    },
  }
}
