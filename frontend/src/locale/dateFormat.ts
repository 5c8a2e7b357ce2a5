const formats = new Map<string, Intl.DateTimeFormat>()

/**
 * One date formatter per locale and options. Building one is costly in the
 * engine (an ICU formatter each time), and a page may draw many dates on
 * every redraw.
 */
export function dateFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ''}|${JSON.stringify(options)}`
  let format = formats.get(key)
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options)
    formats.set(key, format)
  }
  return format
}
