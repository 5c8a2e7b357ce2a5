// Building a formatter is costly in the engine (an ICU formatter each time),
// and a page may format many dates and numbers on every redraw: one is kept
// per locale and options.
function kept<F>(make: (locale: string | undefined, options: object) => F) {
  const formats = new Map<string, F>()
  return (locale: string | undefined, options: object = {}): F => {
    const key = `${locale ?? ''}|${JSON.stringify(options)}`
    let format = formats.get(key)
    if (!format) {
      format = make(locale, options)
      formats.set(key, format)
    }
    return format
  }
}

/** The date formatter of a locale and options. */
export const dateFormat: (locale: string | undefined, options: Intl.DateTimeFormatOptions) => Intl.DateTimeFormat = kept(
  (locale, options) => new Intl.DateTimeFormat(locale, options),
)

/** The number formatter of a locale and options. */
export const numberFormat: (locale: string | undefined, options?: Intl.NumberFormatOptions) => Intl.NumberFormat = kept(
  (locale, options) => new Intl.NumberFormat(locale, options),
)
