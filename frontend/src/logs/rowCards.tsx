import type { FocusEvent, PointerEvent, ReactNode } from 'react'
import { professionSlug } from '../game'
import { Icon } from '../icons'
import { dateFormat } from '../locale/formats'
import { CLOSE_DELAY_MS, HoverCard, OPEN_DELAY_MS, useHoverCard } from '../ui/HoverPopup'
import { statusBadge } from './format'
import type { CardKind } from './cells'
import type { StoredLocalLog, StoredLocalLogPlayer } from './types'

function PlayerLine({ player, locale }: { player: StoredLocalLogPlayer; locale: string }) {
  const slug = professionSlug(player.professionId)
  const dps = typeof player.dps === 'number' && Number.isFinite(player.dps) ? `(${Math.round(player.dps).toLocaleString(locale)})` : ''
  return (
    <div className="flex items-start gap-1.5 py-0.5">
      <Icon name={slug ?? 'profile'} size="sm" />
      <div className="min-w-0">
        <div className="flex items-center gap-1">
          <span>{player.account}</span>
          {player.guildTag && <span className="opacity-70">[{player.guildTag}]</span>}
          {player.hasCommanderTag && <Icon name="commander" size="xs" />}
        </div>
        <div className="text-xs opacity-70">{player.characterName ? `${player.characterName} ${dps}`.trim() : dps}</div>
      </div>
    </div>
  )
}

/** Players grouped by subgroup, groups ascending, players by account. */
export function playerGroups(players: readonly StoredLocalLogPlayer[]): Array<[number, StoredLocalLogPlayer[]]> {
  const groups = new Map<number, StoredLocalLogPlayer[]>()
  for (const p of players) {
    const n = p.subgroup ?? 0
    if (!groups.has(n)) groups.set(n, [])
    groups.get(n)!.push(p)
  }
  return [...groups]
    .sort((a, b) => a[0] - b[0])
    .map(([n, list]) => [n, [...list].sort((a, b) => (a.account ?? '').localeCompare(b.account ?? ''))])
}

function PlayersCard({ log, locale }: { log: StoredLocalLog; locale: string }) {
  const players = log.players ?? []
  if (players.length === 0) return <p>{(log.playerCount ?? 0) > 0 ? 'Players unavailable until this log is reparsed' : 'No players'}</p>
  const groups = playerGroups(players)
  return (
    <div className="grid gap-3" style={{ gridTemplateColumns: `repeat(${Math.min(groups.length, 5)}, minmax(10rem, 1fr))` }}>
      {groups.map(([n, list]) => (
        <div key={n}>
          {groups.length > 1 && <div className="mb-1 text-xs font-semibold opacity-80">Group {n}</div>}
          {list.map((p, i) => <PlayerLine key={`${p.account}-${i}`} player={p} locale={locale} />)}
        </div>
      ))}
    </div>
  )
}

const FULL_DATE: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' }

// A card's title and content, for the log its trigger belongs to.
function cardOf(kind: CardKind, log: StoredLocalLog, locale: string): [string, ReactNode] {
  if (kind === 'players') return ['Players', <PlayersCard log={log} locale={locale} />]
  if (kind === 'date') return [dateFormat(locale, FULL_DATE).format(new Date((log.startTimeUnix ?? 0) * 1000)), null]
  return [
    `${statusBadge(log.status).label} Reason`,
    // Shown as text: an error may carry markup from a file name or the parser.
    <p className="max-w-md whitespace-pre-wrap break-words">{log.lastError?.trim()}</p>,
  ]
}

const triggerOf = (target: EventTarget | null) => (target instanceof Element ? target.closest<HTMLElement>('[data-card]') : null)

/**
 * The hover cards of the rows in `children`: one card for them all, shown
 * while the pointer rests on a trigger (an element with `data-card` and
 * `data-path`; see the cells) or on the card, or while a trigger has keyboard
 * focus; Escape closes it. Rows draw no card of their own, nor its handlers.
 */
export function RowCards({ rows, locale, children }: { rows: readonly StoredLocalLog[]; locale: string; children: ReactNode }) {
  const hover = useHoverCard()
  const trigger = hover.open?.trigger
  const log = trigger ? rows.find((r) => r.path === trigger.dataset.path) : undefined
  const shown = log && trigger ? cardOf(trigger.dataset.card as CardKind, log, locale) : null

  return (
    <div
      className="contents"
      onPointerOver={(event: PointerEvent) => {
        const el = triggerOf(event.target)
        if (el && event.pointerType !== 'touch') hover.show(el, OPEN_DELAY_MS)
      }}
      onPointerOut={(event: PointerEvent) => {
        const el = triggerOf(event.target)
        if (el && !(event.relatedTarget instanceof Node && el.contains(event.relatedTarget))) hover.hide(CLOSE_DELAY_MS)
      }}
      onFocus={(event: FocusEvent) => {
        const el = triggerOf(event.target)
        if (el === event.target) hover.show(el, OPEN_DELAY_MS)
      }}
      onBlur={(event: FocusEvent) => {
        if (triggerOf(event.target) === event.target) hover.hide(0)
      }}
    >
      {children}
      {hover.open && shown && (
        <HoverCard
          anchor={hover.open.anchor}
          className="z-50 max-w-[90vw] rounded-box border border-base-300 bg-base-100 p-3 text-sm shadow-lg"
          onPointerEnter={hover.keep}
          onPointerLeave={() => hover.hide(CLOSE_DELAY_MS)}
        >
          <div className="mb-1 font-semibold">{shown[0]}</div>
          {shown[1]}
        </HoverCard>
      )}
    </div>
  )
}
