import { cleanup, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { Copied } from './Copied'

afterEach(cleanup)

describe('Copied', () => {
  it('keeps the first drawing, and the focus in it, through later renders; later wrappers are copies', () => {
    const draw = () => <button type="button">Go</button>
    const { rerender } = render(<Copied name="copied-test" draw={draw} data-row="1" />)
    const first = screen.getByRole('button', { name: 'Go' })
    first.focus()
    rerender(<Copied name="copied-test" draw={draw} data-row="2" />)
    expect(screen.getByRole('button', { name: 'Go' })).toBe(first)
    expect(document.activeElement).toBe(first)

    render(<Copied name="copied-test" draw={() => <button type="button">Not drawn</button>} />)
    expect(screen.getAllByRole('button', { name: 'Go' })).toHaveLength(2)
    expect(screen.queryByRole('button', { name: 'Not drawn' })).toBeNull()
  })
})
