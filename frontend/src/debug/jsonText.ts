const FAILED = '<failed to stringify JSON payload>'
const INDENT = '  '

// An array or object whose members are being written.
interface Open {
  value: object
  keys: string[] | null // null for an array
  next: number
  indent: string
  written: number
}

// What JSON.stringify writes for `value` under `key`: its toJSON answer, and boxed primitives unboxed.
function prepared(key: string, value: unknown): unknown {
  if ((typeof value === 'object' && value !== null) || typeof value === 'bigint') {
    const toJSON = (value as { toJSON?: unknown }).toJSON
    if (typeof toJSON === 'function') value = toJSON.call(value, key)
  }
  if (value instanceof Number || value instanceof String || value instanceof Boolean) return value.valueOf()
  return value
}

const skipped = (value: unknown) => value === undefined || typeof value === 'function' || typeof value === 'symbol'

// A scalar as JSON writes it; numbers without the general writer (the same text for finite ones).
const scalar = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? String(value) : JSON.stringify(value))

/**
 * A stored parser JSON written as `JSON.stringify(value, null, 2)` writes
 * it, one line per row. It can be made a few lines at a time while the page
 * idles, so the Elite Insights tab opens without writing a whole document
 * on its click; reading a line finishes what is left. The lines are kept as
 * one text with each line's start, instead of a string per line.
 */
export class JsonText {
  private readonly open: Open[] = []
  private readonly starts: number[] = []
  private pieces: string[] = []
  private chunk: string[] = []
  private length = 0
  private last: string | null = null
  private text: string | null = null
  private started = false
  private readonly root: unknown
  // `"key": ` of the member names met so far: a parser output repeats a few names many times.
  private readonly names = new Map<string, string>()

  constructor(value: unknown) {
    this.root = value
    // No stored JSON: no lines at all.
    if (value === null || value === undefined) this.finish([])
  }

  get complete(): boolean {
    return this.text !== null
  }

  /** Writes up to about `count` more lines; true once every line is written. */
  step(count: number): boolean {
    if (this.text !== null) return true
    try {
      let made = 0
      if (!this.started) {
        this.started = true
        const value = prepared('', this.root)
        if (skipped(value)) throw new TypeError('nothing to write')
        this.write(value, '', '')
        made++
      }
      while (this.open.length > 0 && made < count) made += this.advance()
      this.flush()
      if (this.open.length === 0) {
        if (this.last !== null) this.commit(this.last)
        this.last = null
        this.flush()
        this.starts.push(this.length)
        this.text = this.pieces.join('')
        this.pieces = []
      }
    } catch {
      this.finish([FAILED])
    }
    return this.text !== null
  }

  /** The number of lines (finishing the text first). */
  get count(): number {
    this.step(Number.POSITIVE_INFINITY)
    return this.starts.length - 1
  }

  /** Line `i`, from 0 (finishing the text first). */
  line(i: number): string {
    this.step(Number.POSITIVE_INFINITY)
    return (this.text as string).slice(this.starts[i], this.starts[i + 1] - 1)
  }

  private finish(lines: string[]) {
    this.open.length = 0
    this.starts.length = 0
    this.length = 0
    for (const line of lines) {
      this.starts.push(this.length)
      this.length += line.length + 1
    }
    this.starts.push(this.length)
    this.text = lines.map((line) => `${line}\n`).join('')
    this.pieces = []
    this.chunk = []
  }

  // Writes the next member of the innermost open container, or closes it; the lines it wrote.
  private advance(): number {
    const top = this.open[this.open.length - 1]
    const size = top.keys ? top.keys.length : (top.value as unknown[]).length
    if (top.next >= size) {
      this.open.pop()
      const close = top.keys ? '}' : ']'
      if (top.written === 0) {
        this.last += close
        return 0
      }
      this.emit(top.indent + close)
      return 1
    }
    const key = top.keys ? top.keys[top.next] : String(top.next)
    top.next++
    let value = prepared(key, (top.value as Record<string, unknown>)[key])
    if (skipped(value)) {
      if (top.keys) return 0
      value = null
    }
    if (top.written++ > 0) this.last += ','
    this.write(value, top.indent + INDENT, top.keys ? this.name(key) : '')
    return 1
  }

  private name(key: string): string {
    let name = this.names.get(key)
    if (name === undefined) {
      name = `${JSON.stringify(key)}: `
      this.names.set(key, name)
    }
    return name
  }

  private write(value: unknown, indent: string, prefix: string) {
    if (typeof value !== 'object' || value === null) {
      this.emit(indent + prefix + scalar(value))
      return
    }
    if (this.open.some((o) => o.value === value)) throw new TypeError('cyclic value')
    const array = Array.isArray(value)
    this.emit(indent + prefix + (array ? '[' : '{'))
    this.open.push({ value, keys: array ? null : Object.keys(value), next: 0, indent, written: 0 })
  }

  // The newest line stays open for the comma or closing bracket that may follow it.
  private emit(line: string) {
    if (this.last !== null) this.commit(this.last)
    this.last = line
  }

  private commit(line: string) {
    this.starts.push(this.length)
    this.length += line.length + 1
    this.chunk.push(line)
  }

  private flush() {
    if (this.chunk.length === 0) return
    this.pieces.push(this.chunk.join('\n') + '\n')
    this.chunk = []
  }
}

// The text of a stored JSON, kept with it.
const texts = new WeakMap<object, JsonText>()

/** The JSON text of `value`: kept per object, so a second visit to its tab writes nothing. */
export function jsonText(value: unknown): JsonText {
  if (typeof value !== 'object' || value === null) return new JsonText(value)
  let text = texts.get(value)
  if (!text) {
    text = new JsonText(value)
    texts.set(value, text)
  }
  return text
}
