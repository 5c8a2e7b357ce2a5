import type { HTMLAttributes, ReactNode } from 'react'
import { keptDrawings } from './keptDrawings'

// The first drawing of each name, kept as nodes.
const drawings = keptDrawings()

/**
 * Draws `draw()` in a wrapper without a box of its own (display: contents).
 * The first drawing of a `name` is kept, and later ones copy it with native
 * clones instead of React building it element by element: what many table
 * rows draw alike (a row's action buttons) costs a scrolled frame little.
 * The drawing must depend on its name alone and carry no handlers or state;
 * its events are handled by an ancestor (given here or further up), which
 * tells the parts apart by their attributes.
 */
export function Copied({ name, draw, ...rest }: { name: string; draw: () => ReactNode } & Omit<HTMLAttributes<HTMLSpanElement>, 'children'>) {
  const draws = drawings.useDraws(name)
  return (
    // Another name is another wrapper, never a copy beside an earlier drawing.
    <span key={name} ref={drawings.ref(name)} className="contents" {...rest}>
      {draws ? draw() : null}
    </span>
  )
}
