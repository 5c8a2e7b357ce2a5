import { invoke } from '../bridge'

/** The core's log levels, as its log call numbers them. */
export const LogLevel = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 } as const
export type LogLevelName = keyof typeof LogLevel

export interface LogOptions {
  /** Overrides the caller found in the stack trace. */
  location?: string
  file?: string
  line?: number
  keyValues?: Record<string, string>
}

interface Caller {
  location?: string
  file?: string
  line?: number
}

// "fn@file:line:col" (WebKit, Firefox) or "    at fn (file:line:col)" (V8).
const webkitFrame = /^(.*?)@(.*):(\d+):(\d+)$/
const v8Frame = /^\s*at (?:(.*?) \()?(.*):(\d+):(\d+)\)?$/

/** The caller `depth` frames above the function that asks, when the stack can be read. */
export function callerFromStack(stack: string | undefined, depth: number): Caller {
  if (!stack) return {}
  const frames = stack.split('\n').filter((line) => webkitFrame.test(line) || v8Frame.test(line))
  const frame = frames[depth]
  if (!frame) return {}
  const match = webkitFrame.exec(frame) ?? v8Frame.exec(frame)
  if (!match) return {}
  const [, fn, file, line, column] = match
  return {
    location: `${fn || '<anonymous>'} (${file}:${line}:${column})`,
    file,
    line: Number(line),
  }
}

/** Sends one line to the core's log; a failure of the call itself is not reported. */
export function logAt(level: LogLevelName, message: string, options: LogOptions = {}, depth = 2): void {
  const caller = callerFromStack(new Error().stack, depth)
  invoke('plugin:log|log', {
    level: LogLevel[level],
    message,
    location: options.location ?? caller.location,
    file: options.file ?? caller.file,
    line: options.line ?? caller.line,
    keyValues: options.keyValues ?? {},
  }).catch(() => {})
}

export const logError = (message: string, options?: LogOptions) => logAt('error', message, options)
export const logWarn = (message: string, options?: LogOptions) => logAt('warn', message, options)
export const logInfo = (message: string, options?: LogOptions) => logAt('info', message, options)
export const logDebug = (message: string, options?: LogOptions) => logAt('debug', message, options)
export const logTrace = (message: string, options?: LogOptions) => logAt('trace', message, options)
