// jsdom lays nothing out, so a virtual list would find no room to show
// anything: give the scroll areas that `matches` a view of 1000 × 800 px.
export function layOutScrollAreas(matches: (element: HTMLElement) => boolean) {
  for (const [prop, size] of [['offsetHeight', 800], ['offsetWidth', 1000], ['clientHeight', 800]] as const) {
    const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop) ?? Object.getOwnPropertyDescriptor(Element.prototype, prop)
    Object.defineProperty(HTMLElement.prototype, prop, {
      configurable: true,
      get(this: HTMLElement) {
        return matches(this) ? size : (original?.get?.call(this) ?? 0)
      },
    })
  }
}
