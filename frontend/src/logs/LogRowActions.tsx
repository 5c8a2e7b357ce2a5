import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent, type ReactNode } from 'react'
import { DropdownMenu } from 'radix-ui'
import { plainIconHtml } from '../icons'
import { escapeHtml } from '../table'
import { openUrl } from '../bridge'
import { openInstability } from './cells'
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

// The buttons of each set of inline actions, as markup, made once.
const drawn = new Map<string, string>()

function buttonsHtml(actions: RowAction[]): string {
  const key = actions.join(',')
  let html = drawn.get(key)
  if (html === undefined) {
    const button = (action: string, title: string, label: string, icon: string, more = '') =>
      `<button type="button" data-action="${action}" class="btn btn-ghost btn-xs btn-square" title="${title}" aria-label="${label}"${more}>${plainIconHtml(icon, 'sm', { decorative: true, tone: 'content' })}</button>`
    html = actions.map((action) => {
      const spec = INLINE[action]!
      return button(action, spec.title, spec.label ?? spec.title, spec.icon)
    }).join('') + button('menu', 'Open menu', 'Open menu', 'ellipsis', ' aria-haspopup="menu" aria-expanded="false"')
    drawn.set(key, html)
  }
  return html
}

/**
 * A row's inline buttons and its menu button, by whether it is uploaded, kept
 * only on the server, has a report or a link, as markup with no handler of
 * its own: `RowActions` around the table runs what is pressed and opens the
 * menu.
 */
export function rowActionsCell(log: StoredLocalLog): string {
  return `<div class="flex items-center gap-0.5" data-path="${escapeHtml(log.path)}">${buttonsHtml(inlineActions(rowActionRules(log)))}</div>`
}

type MenuRequest = { id: number; log: StoredLocalLog; button: HTMLElement; opener: { key: string } | 'pointer' }

// The button pressed, if any, and its row's log (named by the nearest `data-path`).
function pressed<L extends StoredLocalLog>(target: EventTarget, rows: readonly L[]): [HTMLElement, L | undefined] | null {
  const button = target instanceof Element ? target.closest<HTMLElement>('[data-action]') : null
  if (!button) return null
  const path = button.closest<HTMLElement>('[data-path]')?.dataset.path
  return [button, path === undefined ? undefined : rows.find((r) => r.path === path)]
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
 * Runs the row buttons pressed in `children` (see the cells and
 * `rowActionsCell`) for the row's log among `rows`, opening a fight with
 * `onOpenFight`, and opens the one shared menu at a row's menu button on a
 * primary pointer press or Enter, Space or ArrowDown. The buttons are native
 * ones: Enter and Space press them as a click.
 */
export function RowActions<L extends StoredLocalLog>({ rows, onOpenFight, children }: { rows: readonly L[]; onOpenFight?: (log: L) => void; children: ReactNode }) {
  const [menu, setMenu] = useState<MenuRequest | null>(null)
  const ids = useRef(0)
  const open = (target: EventTarget, opener: MenuRequest['opener'], event: { preventDefault(): void }) => {
    const [button, log] = pressed(target, rows) ?? []
    if (!button || !log || button.dataset.action !== 'menu') return
    event.preventDefault()
    ids.current += 1
    setMenu({ id: ids.current, log, button, opener })
  }
  return (
    <div
      className="contents"
      onClick={(event: MouseEvent) => {
        const [button, log] = pressed(event.target, rows) ?? []
        const action = button?.dataset.action
        if (!button || action === 'menu') return
        if (action === 'instability') {
          event.stopPropagation()
          openInstability(Number(button.dataset.id))
        } else if (action === 'patchNotes') {
          event.stopPropagation()
          if (button.dataset.url) void openUrl(button.dataset.url).catch(() => {})
        } else if (log) {
          event.stopPropagation()
          if (action === 'openFight') onOpenFight?.(log)
          else run(action as RowAction, log)
        }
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
