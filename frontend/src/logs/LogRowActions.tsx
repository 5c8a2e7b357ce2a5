import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent, type ReactNode } from 'react'
import { DropdownMenu } from 'radix-ui'
import { plainIcon } from '../icons'
import { keptElements } from '../ui/keptElements'
import { useLogsStore } from './logsStore'
import { useLogTagsStore } from './logTagsStore'
import { inlineActions, menuActions, rowActionRules, type RowAction } from './rowActions'
import type { StoredLocalLog } from './types'

function run(action: RowAction, log: StoredLocalLog) {
  const store = useLogsStore.getState()
  switch (action) {
    case 'openLink':
    case 'dpsOpen':
      return void store.openDpsReport(log)
    case 'openReport':
    case 'menuOpenHtml':
    case 'menuOpenHtmlParse':
      return store.openLocal(log)
    case 'parse':
    case 'menuParse':
      return void store.handleParse(log)
    case 'upload':
    case 'menuUpload':
      return void store.handleUpload(log)
    case 'copyLinkDetails':
    case 'dpsCopyDetails':
      return void store.copyLink(log, true)
    case 'dpsCopy':
      return void store.copyLink(log, false)
    case 'menuTag':
      return void useLogTagsStore.getState().openManageLogTags(log)
    case 'menuDebug':
      return void store.handleDebug(log)
    case 'menuShowInFolder':
      return void store.showInFolder(log)
    case 'menuDelete':
      return store.queueDeleteLocal(log)
  }
}

const INLINE: Partial<Record<RowAction, { title: string; label?: string; icon: string }>> = {
  openLink: { title: 'Open DPS report', icon: 'link' },
  openReport: { title: 'View Elite Insights report', label: 'Open HTML report', icon: 'view_ei' },
  parse: { title: 'Parse log', icon: 'refresh' },
  upload: { title: 'Upload', icon: 'upload' },
  copyLinkDetails: { title: 'Copy Url with details', icon: 'share' },
}

const MENU: Partial<Record<RowAction, string>> = {
  menuOpenHtml: 'Open HTML',
  menuTag: 'Tag',
  menuOpenHtmlParse: 'Open HTML (parse)',
  menuParse: 'Parse',
  menuDebug: 'Debug',
  menuUpload: 'Upload',
  menuShowInFolder: 'Show in Folder',
  menuDelete: 'Delete',
  dpsOpen: 'Open in Browser',
  dpsCopy: 'Copy URL',
  dpsCopyDetails: 'Copy URL with details',
}

const itemClass = 'cursor-pointer rounded px-2 py-1 outline-none data-[highlighted]:bg-base-300'
const OPEN_KEYS = ['Enter', ' ', 'ArrowDown']

// The first drawing of each set of buttons, kept: later rows copy it.
const drawn = keptElements()

function drawButtons(actions: RowAction[]) {
  return (
    <div>
      {actions.map((action) => {
        const spec = INLINE[action]!
        return (
          <button key={action} type="button" data-action={action} className="btn btn-ghost btn-xs btn-square" title={spec.title} aria-label={spec.label ?? spec.title}>
            {plainIcon(spec.icon, 'sm', { decorative: true, tone: 'content' })}
          </button>
        )
      })}
      <button type="button" data-action="menu" className="btn btn-ghost btn-xs btn-square" title="Open menu" aria-label="Open menu" aria-haspopup="menu" aria-expanded={false}>
        {plainIcon('ellipsis', 'sm', { decorative: true, tone: 'content' })}
      </button>
    </div>
  )
}

/**
 * A row's inline buttons and its menu button, by whether it is uploaded, kept
 * only on the server, has a report or a link: one element holding copies of
 * the first row's with the same set (see `keptElements`), with no handler of
 * its own. `RowActions` around the table runs what is pressed and opens the
 * menu.
 */
export function rowActionsCell(log: StoredLocalLog): ReactNode {
  const inline = inlineActions(rowActionRules(log))
  return drawn.element(`row-actions:${inline.join(',')}`, 'div', { className: 'flex items-center gap-0.5', 'data-path': log.path }, () => drawButtons(inline), log.path)
}

type MenuRequest = { id: number; log: StoredLocalLog; button: HTMLElement; opener: { key: string } | 'pointer' }

// The row's log and the button pressed in it, if any.
function pressed(target: EventTarget, rows: readonly StoredLocalLog[]): [StoredLocalLog, HTMLElement] | null {
  const button = target instanceof Element ? target.closest<HTMLElement>('[data-action]') : null
  const path = button?.closest<HTMLElement>('[data-path]')?.dataset.path
  const log = path === undefined ? undefined : rows.find((r) => r.path === path)
  return log && button ? [log, button] : null
}

/**
 * The menu of the row whose menu button was pressed: one for the whole table,
 * mounted on that press. It opens at the button, as from its own trigger: the
 * same key is handed to it (from the keyboard the first item has the focus),
 * and focus goes back to the row's button when it closes.
 */
function SharedMenu({ request, onClose }: { request: MenuRequest; onClose: () => void }) {
  const trigger = useRef<HTMLSpanElement>(null)
  const [rect] = useState(() => request.button.getBoundingClientRect())
  useEffect(() => {
    const el = trigger.current
    if (!el || request.opener === 'pointer') return
    el.focus()
    el.dispatchEvent(new KeyboardEvent('keydown', { key: request.opener.key, bubbles: true, cancelable: true }))
  }, [request])
  const { main, dpsReport } = menuActions(rowActionRules(request.log))
  const item = (action: RowAction) => (
    <DropdownMenu.Item key={action} className={itemClass} onSelect={() => run(action, request.log)}>
      {MENU[action]}
    </DropdownMenu.Item>
  )
  return (
    <DropdownMenu.Root defaultOpen={request.opener === 'pointer'} onOpenChange={(open) => !open && onClose()}>
      <DropdownMenu.Trigger asChild>
        <span ref={trigger} tabIndex={-1} aria-hidden="true" style={{ position: 'fixed', left: rect.left, top: rect.top, width: rect.width, height: rect.height }} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="start"
          className="z-50 min-w-44 rounded-box border border-base-300 bg-base-100 p-1 text-sm shadow"
          onClick={(e) => e.stopPropagation()}
          onCloseAutoFocus={(event) => {
            event.preventDefault()
            if (request.button.isConnected) request.button.focus()
          }}
        >
          {main.map(item)}
          {dpsReport.length > 0 && (
            <>
              <DropdownMenu.Separator className="my-1 h-px bg-base-300" />
              <DropdownMenu.Group>
                <DropdownMenu.Label className="px-2 py-1 text-xs opacity-70">Dps Report</DropdownMenu.Label>
                {dpsReport.map(item)}
              </DropdownMenu.Group>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  )
}

/**
 * Runs the row buttons pressed in `children` (see `rowActionsCell`) for the
 * row's log among `rows`, and opens the one shared menu at a row's menu
 * button on a primary pointer press or Enter, Space or ArrowDown.
 */
export function RowActions({ rows, children }: { rows: readonly StoredLocalLog[]; children: ReactNode }) {
  const [menu, setMenu] = useState<MenuRequest | null>(null)
  const ids = useRef(0)
  const open = (target: EventTarget, opener: MenuRequest['opener'], event: { preventDefault(): void }) => {
    const hit = pressed(target, rows)
    if (!hit || hit[1].dataset.action !== 'menu') return
    event.preventDefault()
    ids.current += 1
    setMenu({ id: ids.current, log: hit[0], button: hit[1], opener })
  }
  return (
    <div
      className="contents"
      onClick={(event: MouseEvent) => {
        const hit = pressed(event.target, rows)
        if (!hit || hit[1].dataset.action === 'menu') return
        event.stopPropagation()
        run(hit[1].dataset.action as RowAction, hit[0])
      }}
      onPointerDown={(event: PointerEvent) => {
        if (event.button === 0 && !event.ctrlKey) open(event.target, 'pointer', event)
      }}
      onKeyDown={(event: KeyboardEvent) => {
        if (OPEN_KEYS.includes(event.key)) open(event.target, { key: event.key }, event)
      }}
    >
      {children}
      {menu && <SharedMenu key={menu.id} request={menu} onClose={() => setMenu((m) => (m === menu ? null : m))} />}
    </div>
  )
}
