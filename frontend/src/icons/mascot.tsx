// brenk's mascot: a round-eared cat head. Drawn for brenk.
import type { ReactNode } from 'react'

const head = 'M4 4.5 8.2 8a9 9 0 0 1 7.6 0L20 4.5l.6 7.2A8.6 8.6 0 0 1 12 21.5a8.6 8.6 0 0 1-8.6-9.8Z'

function face(eyes: string, nose: string) {
  return (
    <>
      <ellipse cx="9" cy="13" rx="1.3" ry="1.6" fill={eyes} />
      <ellipse cx="15" cy="13" rx="1.3" ry="1.6" fill={eyes} />
      <path d="M11 16.3h2l-1 1.2Z" fill={nose} />
    </>
  )
}

export const mascotDrawings: Record<string, (size: number) => ReactNode> = {
  mascot_heart: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={head} fill="#c5a369" />
      {face('#1f2a1f', '#e8314c')}
      <path d="M19 17.5c1.6-1.6 3.5 0 2 1.7L19 21l-2-1.8c-1.5-1.7.4-3.3 2-1.7Z" fill="#e8314c" />
    </svg>
  ),
  mascot_coloured: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={head} fill="#c5a369" />
      <path d="M5.4 7 7.6 8.8 5.8 10.4ZM18.6 7l-2.2 1.8 1.8 1.6Z" fill="#e9d3a6" />
      {face('#1f2a1f', '#b5524b')}
    </svg>
  ),
  mascot_coloured_outline: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={head} fill="#c5a369" stroke="#2b3a2b" strokeWidth="1.2" />
      {face('#2b3a2b', '#b5524b')}
    </svg>
  ),
  mascot_spinner: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={head} fill="none" stroke="currentColor" strokeWidth="1.6" strokeDasharray="40 14" />
      {face('currentColor', 'currentColor')}
    </svg>
  ),
  mascot_inverted: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={head} fill="currentColor" />
      <ellipse cx="9" cy="13" rx="1.3" ry="1.6" fill="var(--color-base-100, #fff)" />
      <ellipse cx="15" cy="13" rx="1.3" ry="1.6" fill="var(--color-base-100, #fff)" />
    </svg>
  ),
  mascot_outline: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d={head} fill="none" stroke="currentColor" strokeWidth="1.4" />
      {face('currentColor', 'currentColor')}
    </svg>
  ),
}

/** The commander's marker: a downward triangle; the catmander wears the mascot's ears. */
export const markerDrawings: Record<string, (size: number) => ReactNode> = {
  commander: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d="M3 5h18l-9 15Z" fill="currentColor" />
    </svg>
  ),
  catmander: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
      <path d="M4 3l3.5 4h9L20 3v8a8 8 0 0 1-16 0Z" fill="currentColor" />
    </svg>
  ),
  discord: (size) => (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
      <path d="M5 6.5C7 5 9 4.5 12 4.5s5 .5 7 2c1.5 3 2 6 1.8 9.5-1.6 1.3-3.2 2-5 2.5l-1-2M5 6.5C3.5 9.5 3 12.5 3.2 16c1.6 1.3 3.2 2 5 2.5l1-2" />
      <circle cx="9" cy="12" r="1.3" fill="currentColor" />
      <circle cx="15" cy="12" r="1.3" fill="currentColor" />
    </svg>
  ),
}
