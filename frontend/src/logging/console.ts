import { logAt, type LogLevelName } from './log'

/**
 * The longest line the page sends to the core's log. A logged object goes to
 * the log file whole otherwise, and one debug payload is hundreds of MB.
 */
export const MAX_LOG_LINE = 8 * 1024

// Values under these keys never reach the log file (upload tokens, API keys).
const secretKey = /token|secret|password|passwd|api_?key|apikey|authorization|cookie/i
export const REDACTED = '[redacted]'

function objectText(value: object): string {
  const seen = new WeakSet<object>()
  try {
    const text = JSON.stringify(value, (key, inner: unknown) => {
      if (key && secretKey.test(key) && inner !== null && inner !== undefined && inner !== '') return REDACTED
      if (typeof inner === 'bigint') return inner.toString()
      if (inner && typeof inner === 'object') {
        if (seen.has(inner)) return '[Circular]'
        seen.add(inner)
        // A setting's {key, value} pair: the value is as secret as its key says.
        const pair = inner as { key?: unknown; value?: unknown }
        if (typeof pair.key === 'string' && secretKey.test(pair.key) && 'value' in pair) {
          return { ...pair, value: REDACTED }
        }
      }
      return inner
    })
    if (text !== undefined) return text
  } catch {
    // falls back to the default object text below
  }
  return Object.prototype.toString.call(value)
}

/** One console argument as text. */
export function argumentText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value === null || value === undefined || typeof value !== 'object') {
    if (typeof value === 'function') return String(value)
    return String(value)
  }
  if (value instanceof Error) return value.stack || `${value.name}: ${value.message}`
  return objectText(value)
}

/** The line a console call writes: placeholders of a leading text filled in turn, the rest joined by blanks. */
export function formatConsoleArgs(args: unknown[]): string {
  if (args.length === 0) return ''
  const rest = [...args]
  const parts: string[] = []
  if (typeof rest[0] === 'string') {
    const format = rest.shift() as string
    parts.push(
      format.replace(/%[sdifoOj%]/g, (token) => {
        if (token === '%%') return '%'
        if (rest.length === 0) return token
        const value = rest.shift()
        if (token === '%d' || token === '%i') return String(Number.parseInt(String(value), 10))
        if (token === '%f') return String(Number(value))
        return argumentText(value)
      }),
    )
  }
  for (const value of rest) parts.push(argumentText(value))
  return capLine(parts.join(' '))
}

/** Cuts a line to MAX_LOG_LINE characters, saying how much was left out. */
export function capLine(line: string): string {
  if (line.length <= MAX_LOG_LINE) return line
  const dropped = line.length - MAX_LOG_LINE
  return `${line.slice(0, MAX_LOG_LINE)}… [${dropped} more characters not logged]`
}

const consoleLevels: Array<[keyof Console & ('log' | 'debug' | 'info' | 'warn' | 'error'), LogLevelName]> = [
  ['log', 'trace'],
  ['debug', 'debug'],
  ['info', 'info'],
  ['warn', 'warn'],
  ['error', 'error'],
]

let installed = false

/** Wraps the page's console once: every call still prints and also reaches the core's log. */
export function installConsoleForwarding(target: Console = console): void {
  if (installed) return
  installed = true
  for (const [method, level] of consoleLevels) {
    const original = target[method].bind(target)
    target[method] = (...args: unknown[]) => {
      original(...args)
      try {
        logAt(level, formatConsoleArgs(args), {}, 2)
      } catch {
        // The log is best effort; printing already happened.
      }
    }
  }
}
