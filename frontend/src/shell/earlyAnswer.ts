/**
 * An answer a route asks for while its page's code still loads, for the
 * page's first load to take instead of asking again.
 *
 * The route's request is made once the answer's module has loaded, which can
 * be after the page mounted (and asked itself): then it is not made, since a
 * second answer would overwrite what the page did with its own meanwhile.
 * The answer is taken while it is fresh, by every mount meanwhile (a page
 * drawn twice on entering reads once); a later visit asks anew.
 */
export function earlyAnswer<T>(freshMs = 3000) {
  let held: { answer: Promise<T>; enteredAt: number; value?: { is: T } } | null = null
  let takenAt = -Infinity
  const fresh = () => {
    if (held !== null && performance.now() - held.enteredAt > freshMs) held = null
    return held
  }
  return {
    /** `enteredAt`: the page clock when the route was entered. */
    ask(enteredAt: number, read: () => Promise<T>) {
      if (takenAt >= enteredAt) return
      const asked: NonNullable<typeof held> = { answer: read(), enteredAt }
      asked.answer.then((value) => (asked.value = { is: value }), () => {})
      held = asked
    },
    take(): Promise<T> | null {
      takenAt = performance.now()
      return fresh()?.answer ?? null
    },
    /** The fresh answer when it has arrived already, for the page's first drawing. */
    arrived(): { is: T } | undefined {
      return fresh()?.value
    },
    /**
     * Drops the held answer: the page has read anew (or its state was reset),
     * so a mount meanwhile must not take the older answer.
     */
    forget() {
      held = null
    },
  }
}
