/**
 * First drawings kept by key, for what many rows draw alike (icons, a row's
 * action buttons). `ref(key)` is a wrapper's ref: a wrapper holding the first
 * drawing of its key has native clones of its nodes kept; a later, empty
 * wrapper of that key is filled with clones of those. A copy then costs one
 * native clone instead of React building it element by element. The wrapper
 * draws its content only while `has(key)` is false, and a new key must be a
 * new wrapper (a React key), never a copy beside an earlier drawing.
 */
export function keptDrawings() {
  const kept = new Map<string, Node[]>()
  return {
    has: (key: string) => kept.has(key),
    ref(key: string): (el: Element | null) => void {
      const nodes = kept.get(key)
      if (nodes) return (el) => void (el && !el.firstChild && el.append(...nodes.map((node) => node.cloneNode(true))))
      return (el) => void (el?.firstChild && !kept.has(key) && kept.set(key, [...el.childNodes].map((node) => node.cloneNode(true))))
    },
  }
}
