import { useState, type ReactNode } from 'react'
import { Collapsible, ContextMenu, Dialog as RadixDialog, DropdownMenu } from 'radix-ui'
import { Link, useRouterState } from '@tanstack/react-router'
import { Icon } from '../icons'
import { useTheme } from '../theme/theme'
import { Dialog } from '../ui/Dialog'
import { Tip } from '../ui/Tip'
import { ActiveTagsButton } from './ActiveTagsButton'
import { BackgroundTasksButton } from './BackgroundTasksButton'
import { openLastLog, usePalette } from './paletteState'
import { useSidebar } from './SidebarContext'

interface Item {
  label: string
  to: string
  icon: string
  tip: string
}

export const LOG_ITEMS: Item[] = [
  { label: 'Logs', to: '/logs', icon: 'log', tip: 'Open Logs' },
  { label: 'Players', to: '/players', icon: 'profile', tip: 'Open Players' },
  { label: 'Guilds', to: '/guilds', icon: 'guild', tip: 'Open Guilds' },
  { label: 'Encounters', to: '/encounters', icon: 'encounter', tip: 'Open Encounters' },
  { label: 'Tags', to: '/tags', icon: 'tag', tip: 'Open Tags' },
  { label: 'Groups', to: '/groups', icon: 'group', tip: 'Open Groups' },
]
export const MISC_ITEMS: Item[] = [
  { label: 'Patches', to: '/patches', icon: 'patches', tip: 'Open Patches' },
  { label: 'Rss', to: '/rss', icon: 'rss', tip: 'Open RSS' },
  { label: 'Upload Logs', to: '/upload', icon: 'upload', tip: 'Open Upload Logs' },
]

const itemClass = (active: boolean) =>
  `flex h-8 w-full items-center gap-2 rounded-field px-2 text-sm hover:bg-base-300 focus-visible:outline-2 focus-visible:outline-primary ${
    active ? 'bg-base-300 font-semibold text-accent' : ''
  }`

function normalise(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, '') : path
}

function NavItem({ item, expanded, extra }: { item: Item; expanded: boolean; extra?: ReactNode }) {
  const pathname = useRouterState({ select: (s) => s.location.pathname })
  const active = normalise(pathname) === item.to
  return (
    <li className="group relative">
      <Tip label={item.tip} disabled={expanded}>
        <Link to={item.to} className={itemClass(active)} aria-current={active ? 'page' : undefined} aria-label={expanded ? undefined : item.label}>
          <Icon name={item.icon} size="sm" decorative />
          {expanded && <span className="truncate">{item.label}</span>}
        </Link>
      </Tip>
      {expanded && extra}
    </li>
  )
}

function LogsMenu() {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger
        aria-label="Logs actions"
        className="btn btn-ghost btn-xs absolute top-1 right-1 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100"
      >
        <Icon name="ellipsis" size="xs" decorative />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content side="right" className="z-50 min-w-40 rounded-box border border-base-300 bg-base-100 p-1 text-sm shadow">
          <DropdownMenu.Item className="cursor-pointer rounded px-2 py-1 outline-none data-[highlighted]:bg-base-300">Parse new logs</DropdownMenu.Item>
          <DropdownMenu.Item
            className="cursor-pointer rounded px-2 py-1 outline-none data-[highlighted]:bg-base-300"
            onSelect={() => void openLastLog()}
          >
            Open last log
          </DropdownMenu.Item>
          <DropdownMenu.Item className="cursor-pointer rounded px-2 py-1 outline-none data-[highlighted]:bg-base-300">Archive</DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  )
}

function Group({ title, items, expanded }: { title: string; items: Item[]; expanded: boolean }) {
  const [open, setOpen] = useState(true)
  return (
    <Collapsible.Root open={open} onOpenChange={setOpen} className="flex flex-col gap-1">
      {expanded && (
        <Collapsible.Trigger aria-label={`Toggle ${title}`} className="flex items-center justify-between rounded px-2 text-xs uppercase opacity-60 hover:opacity-100">
          {title}
          <Icon name="angle_down" size="xs" className={open ? '' : '-rotate-90'} decorative />
        </Collapsible.Trigger>
      )}
      <Collapsible.Content>
        <ul className="flex flex-col gap-0.5">
          {items.map((item) => (
            <NavItem key={item.to} item={item} expanded={expanded} extra={item.to === '/logs' ? <LogsMenu /> : undefined} />
          ))}
        </ul>
      </Collapsible.Content>
    </Collapsible.Root>
  )
}

function Mascot({ expanded }: { expanded: boolean }) {
  const { setTheme } = useTheme()
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <Link to="/" aria-label="Home" className="flex justify-center rounded-box p-1 focus-visible:outline-2 focus-visible:outline-primary">
          <Icon name="mascot_coloured" size={expanded ? '3xl' : 'lg'} />
        </Link>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 min-w-32 rounded-box border border-base-300 bg-base-100 p-1 text-sm shadow">
          <ContextMenu.Item className="cursor-pointer rounded px-2 py-1 outline-none data-[highlighted]:bg-base-300" onSelect={() => setTheme('brenk-dark')}>
            Dark
          </ContextMenu.Item>
          <ContextMenu.Item className="cursor-pointer rounded px-2 py-1 outline-none data-[highlighted]:bg-base-300" onSelect={() => setTheme('brenk-light')}>
            Light
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  )
}

function Header({ expanded }: { expanded: boolean }) {
  const [credits, setCredits] = useState(false)
  const [help, setHelp] = useState(false)
  return (
    <div className="flex flex-col gap-2">
      {expanded && (
        <div className="flex items-center justify-between gap-1">
          <button type="button" className="btn btn-ghost btn-xs btn-square" aria-label="Credits" onClick={() => setCredits(true)}>
            <Icon name="heart" size="sm" decorative />
          </button>
          <div className="join" role="group" aria-label="Game mode">
            <button type="button" className="btn join-item btn-xs" disabled aria-pressed="false">
              WvW
            </button>
            <button type="button" className="btn join-item btn-xs btn-active" disabled aria-pressed="true">
              PvE
            </button>
          </div>
          <button type="button" className="btn btn-ghost btn-xs btn-square" aria-label="Help" onClick={() => setHelp(true)}>
            <Icon name="info" size="sm" decorative />
          </button>
        </div>
      )}
      <Mascot expanded={expanded} />
      <Dialog open={help} onOpenChange={setHelp} title="Help" description="This will contain page specific information">
        <p>Under construction</p>
      </Dialog>
      <Dialog open={credits} onOpenChange={setCredits} title="Credits" description="brenk stands on the work of many projects and people.">
        <ul className="list-disc pl-5 text-sm">
          <li>arcdps, which records the combat logs</li>
          <li>Elite Insights, which parses them</li>
          <li>dps.report and GW2 Wingman, which host uploaded reports</li>
          <li>The open-source libraries this window is built with</li>
          <li>Everyone who tested early builds and reported faults</li>
        </ul>
      </Dialog>
    </div>
  )
}

function SidebarBody({ expanded }: { expanded: boolean }) {
  const openPalette = usePalette((s) => s.setOpen)
  const pathname = useRouterState({ select: (s) => s.location.pathname })
  const settingsActive = normalise(pathname) === '/settings'
  return (
    <nav aria-label="Main" className="flex h-full flex-col gap-3 p-2">
      <Header expanded={expanded} />
      <div className="flex flex-1 flex-col gap-3 overflow-y-auto">
        <Group title="Logs" items={LOG_ITEMS} expanded={expanded} />
        <Group title="Misc" items={MISC_ITEMS} expanded={expanded} />
      </div>
      <div className="flex flex-col gap-1 border-t border-base-300 pt-2">
        <ActiveTagsButton expanded={expanded} />
        <BackgroundTasksButton expanded={expanded} />
        <Tip label="Open Search" disabled={expanded}>
          <button type="button" className={itemClass(false)} onClick={() => openPalette(true)} aria-label={expanded ? undefined : 'Search'}>
            <Icon name="search" size="sm" decorative />
            {expanded && <span>Search</span>}
          </button>
        </Tip>
        <Tip label="Open Settings" disabled={expanded}>
          <Link to="/settings" className={itemClass(settingsActive)} aria-current={settingsActive ? 'page' : undefined} aria-label={expanded ? undefined : 'Settings'}>
            <Icon name="settings" size="sm" decorative />
            {expanded && <span>Settings</span>}
          </Link>
        </Tip>
      </div>
    </nav>
  )
}

/** The navigation: 16rem expanded, 3rem of icons collapsed, a sheet on narrow windows. */
export function Sidebar() {
  const { expanded, mobile, sheetOpen, setSheetOpen } = useSidebar()
  if (mobile) {
    return (
      <RadixDialog.Root open={sheetOpen} onOpenChange={setSheetOpen}>
        <RadixDialog.Portal>
          <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/50" />
          <RadixDialog.Content className="fixed inset-y-0 left-0 z-50 w-64 bg-(--color-sidebar) text-base-content shadow-xl">
            <RadixDialog.Title className="sr-only">Sidebar</RadixDialog.Title>
            <RadixDialog.Description className="sr-only">Displays the mobile sidebar.</RadixDialog.Description>
            <SidebarBody expanded />
          </RadixDialog.Content>
        </RadixDialog.Portal>
      </RadixDialog.Root>
    )
  }
  return (
    <aside
      data-testid="sidebar"
      data-expanded={expanded}
      className={`h-full shrink-0 border-r border-base-300 bg-(--color-sidebar) transition-[width] ${expanded ? 'w-64' : 'w-12'}`}
    >
      <SidebarBody expanded={expanded} />
    </aside>
  )
}
