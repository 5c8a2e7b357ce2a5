import { useEffect, useRef, useState } from 'react'
import { DropdownMenu } from 'radix-ui'
import { Icon } from '../icons'
import { Copied } from '../ui/Copied'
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

const TRIGGER = { type: 'button', className: 'btn btn-ghost btn-xs btn-square', title: 'Open menu', 'aria-label': 'Open menu', 'aria-haspopup': 'menu' } as const
const OPEN_KEYS = ['Enter', ' ', 'ArrowDown']

const drawPlainTrigger = () => (
  <button {...TRIGGER} aria-expanded={false}>
    <Icon name="ellipsis" size="sm" decorative />
  </button>
)

/**
 * The row's menu. Until it is first opened the row draws a plain button:
 * a menu root per row (its document listeners and a second commit of its
 * mount effects) doubled the work of every scrolled frame. The first press
 * mounts the menu and hands the same key, or the pointer press, to its real
 * trigger, so it opens as it always does (from the keyboard with the first
 * item focused).
 */
function RowMenu({ log, main, dpsReport }: { log: StoredLocalLog; main: RowAction[]; dpsReport: RowAction[] }) {
  const [opener, setOpener] = useState<{ key: string } | 'pointer' | null>(null)
  const trigger = useRef<HTMLButtonElement>(null)
  useEffect(() => {
    const el = trigger.current
    if (!el || opener === null || opener === 'pointer') return
    el.focus()
    el.dispatchEvent(new KeyboardEvent('keydown', { key: opener.key, bubbles: true, cancelable: true }))
  }, [opener])

  if (opener === null) {
    return (
      <Copied
        name="row-menu"
        draw={drawPlainTrigger}
        onPointerDown={(event) => {
          if (event.button !== 0 || event.ctrlKey) return
          event.preventDefault()
          setOpener('pointer')
        }}
        onKeyDown={(event) => {
          if (!OPEN_KEYS.includes(event.key)) return
          event.preventDefault()
          setOpener({ key: event.key })
        }}
      />
    )
  }
  return (
    <DropdownMenu.Root defaultOpen={opener === 'pointer'}>
      <DropdownMenu.Trigger ref={trigger} {...TRIGGER}>
        <Icon name="ellipsis" size="sm" decorative />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="start" className="z-50 min-w-44 rounded-box border border-base-300 bg-base-100 p-1 text-sm shadow" onClick={(e) => e.stopPropagation()}>
          {main.map((action) => (
            <DropdownMenu.Item key={action} className={itemClass} onSelect={() => run(action, log)}>
              {MENU[action]}
            </DropdownMenu.Item>
          ))}
          {dpsReport.length > 0 && (
            <>
              <DropdownMenu.Separator className="my-1 h-px bg-base-300" />
              <DropdownMenu.Group>
                <DropdownMenu.Label className="px-2 py-1 text-xs opacity-70">Dps Report</DropdownMenu.Label>
                {dpsReport.map((action) => (
                  <DropdownMenu.Item key={action} className={itemClass} onSelect={() => run(action, log)}>
                    {MENU[action]}
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.Group>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  )
}

function drawInline(actions: RowAction[]) {
  return actions.map((action) => {
    const spec = INLINE[action]!
    return (
      <button key={action} type="button" data-action={action} className="btn btn-ghost btn-xs btn-square" title={spec.title} aria-label={spec.label ?? spec.title}>
        <Icon name={spec.icon} size="sm" decorative />
      </button>
    )
  })
}

/**
 * A row's inline buttons and its menu, by whether it is uploaded, kept only
 * on the server, has a report or a link. The buttons are copies of the first
 * row's with the same set (see `Copied`); a click finds its action by the
 * button's `data-action`.
 */
export function LogRowActions({ log }: { log: StoredLocalLog }) {
  const rules = rowActionRules(log)
  const inline = inlineActions(rules)
  const menu = menuActions(rules)
  return (
    <div
      className="flex items-center gap-0.5"
      onClick={(event) => {
        event.stopPropagation()
        const button = event.target instanceof Element ? event.target.closest('[data-action]') : null
        if (button && event.currentTarget.contains(button)) run(button.getAttribute('data-action') as RowAction, log)
      }}
    >
      <Copied name={`row-actions:${inline.join(',')}`} draw={() => drawInline(inline)} />
      <RowMenu log={log} main={menu.main} dpsReport={menu.dpsReport} />
    </div>
  )
}
