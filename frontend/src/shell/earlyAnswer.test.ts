import { afterEach, describe, expect, it, vi } from 'vitest'
import { earlyAnswer } from './earlyAnswer'

describe('earlyAnswer', () => {
  afterEach(() => vi.restoreAllMocks())

  // Each step at a time on the page clock: enter (the route's request), mount (the page takes).
  it.each([
    ['asked, then taken by two mounts of one visit', [['ask', 0], ['take', 100], ['take', 120]], 1, ['early', 'early']],
    ['the page mounted before the request was made', [['take', 100], ['ask', 0]], 0, [null]],
    ['taken too late', [['ask', 0], ['take', 3001]], 1, [null]],
    ['a visit whose page never mounted, then another', [['ask', 0], ['ask', 5000], ['take', 5100]], 2, ['early']],
    ['a later visit asks anew after a mount', [['ask', 0], ['take', 100], ['ask', 200], ['take', 300]], 2, ['early', 'early']],
    ['the page read anew, then mounted again in the same visit', [['ask', 0], ['take', 100], ['forget', 500], ['take', 800]], 1, ['early', null]],
    ['forgotten before the first mount', [['ask', 0], ['forget', 50], ['take', 100]], 1, [null]],
  ] as const)('%s', async (_, steps, reads, taken) => {
    const clock = vi.spyOn(performance, 'now')
    const early = earlyAnswer<string>()
    const read = vi.fn(() => Promise.resolve('early'))
    const answers: Array<string | null> = []
    for (const [step, at] of steps) {
      clock.mockReturnValue(at)
      if (step === 'ask') early.ask(at, read)
      else if (step === 'forget') early.forget()
      else answers.push(await (early.take() ?? Promise.resolve(null)))
    }
    expect(read).toHaveBeenCalledTimes(reads)
    expect(answers).toEqual(taken)
  })

  it('offers the answer for a first drawing only once it arrived, and while it is fresh', async () => {
    const clock = vi.spyOn(performance, 'now').mockReturnValue(0)
    const early = earlyAnswer<string>()
    let answer: (value: string) => void = () => {}
    early.ask(0, () => new Promise((resolve) => (answer = resolve)))
    expect(early.arrived()).toBeUndefined()
    answer('rows')
    await early.take()
    expect(early.arrived()).toEqual({ is: 'rows' })
    clock.mockReturnValue(3001)
    expect(early.arrived()).toBeUndefined()
  })
})
