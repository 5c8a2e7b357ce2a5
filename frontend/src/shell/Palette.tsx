import { useEffect, useRef, useState } from 'react'
import { Command } from 'cmdk'
import { useNavigate } from '@tanstack/react-router'
import { lastRssTab, openLastLog, usePalette } from './paletteState'

interface Entry {
  label: string
  keywords: string[]
  to?: string
  search?: () => Record<string, string>
}

const navigation: Entry[] = [
  { label: 'Logs', keywords: ['logs'], to: '/logs' },
  { label: 'Players', keywords: ['players'], to: '/players' },
  { label: 'Guilds', keywords: ['guilds'], to: '/guilds' },
  { label: 'Encounters', keywords: ['bosses', 'encounters'], to: '/encounters' },
  { label: 'Tags', keywords: ['tags'], to: '/tags' },
  { label: 'Groups', keywords: ['groups', 'statics', 'rosters'], to: '/groups' },
  { label: 'Patches', keywords: ['patches', 'gw2 patches', 'game patches'], to: '/patches' },
  { label: 'Upload', keywords: ['upload'], to: '/upload' },
  { label: 'Settings', keywords: ['settings'], to: '/settings' },
  { label: 'Installation Guide', keywords: ['installation', 'guide', 'app'], to: '/app' },
]

const rss: Entry[] = [
  { label: 'RSS Feed Reader', keywords: ['rss', 'news', 'feeds'], to: '/rss', search: () => ({ tab: lastRssTab() }) },
  {
    label: 'Game Updates Feed',
    keywords: ['rss', 'game updates', 'patch notes', 'update notes'],
    to: '/rss',
    search: () => ({ tab: 'game-updates' }),
  },
  {
    label: 'News & Announcements Feed',
    keywords: ['rss', 'news announcements', 'announcements'],
    to: '/rss',
    search: () => ({ tab: 'news' }),
  },
  { label: 'Events Feed', keywords: ['rss', 'events', 'gw2 events'], to: '/rss', search: () => ({ tab: 'events' }) },
  {
    label: 'Official Feed',
    keywords: ['rss', 'official feed', 'gw2 official'],
    to: '/rss',
    search: () => ({ tab: 'official' }),
  },
]

/** The command palette (its keys are `usePaletteKeys`). */
export function Palette() {
  const { open, setOpen } = usePalette()
  const [query, setQuery] = useState('')
  const input = useRef<HTMLInputElement>(null)
  const navigate = useNavigate()

  useEffect(() => {
    if (!open) {
      setQuery('')
      return
    }
    const timer = setTimeout(() => input.current?.focus(), 50)
    return () => clearTimeout(timer)
  }, [open])

  const go = (entry: Entry) => {
    void navigate({ to: entry.to!, search: entry.search ? entry.search() : undefined } as never)
    setOpen(false)
  }

  return (
    <Command.Dialog
      open={open}
      onOpenChange={setOpen}
      label="Command palette"
      overlayClassName="fixed inset-0 z-40 bg-black/50"
      contentClassName="fixed top-[15vh] left-1/2 z-50 w-[min(36rem,calc(100vw-2rem))] -translate-x-1/2 rounded-box border border-base-300 bg-base-100 text-base-content shadow-xl"
    >
      <Command.Input
        ref={input}
        value={query}
        onValueChange={setQuery}
        placeholder="Search..."
        aria-label="Search"
        className="w-full border-b border-base-300 bg-transparent px-4 py-3 outline-none"
      />
      <Command.List className="max-h-96 overflow-auto p-2">
        <Command.Empty className="p-4 text-center opacity-70">No results found.</Command.Empty>
        <Command.Group heading="Navigation" className="text-xs [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1 [&_[cmdk-group-heading]]:opacity-60">
          <Command.Item
            value="Open Last Log"
            onSelect={() => {
              setOpen(false)
              void openLastLog()
            }}
            className="cursor-pointer rounded px-3 py-2 text-sm data-[selected=true]:bg-base-300"
          >
            Open Last Log
          </Command.Item>
          {navigation.map((entry) => (
            <Command.Item
              key={entry.label}
              value={entry.label}
              keywords={entry.keywords}
              onSelect={() => go(entry)}
              className="cursor-pointer rounded px-3 py-2 text-sm data-[selected=true]:bg-base-300"
            >
              {entry.label}
            </Command.Item>
          ))}
        </Command.Group>
        <Command.Group heading="RSS" className="text-xs [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1 [&_[cmdk-group-heading]]:opacity-60">
          {rss.map((entry) => (
            <Command.Item
              key={entry.label}
              value={entry.label}
              keywords={entry.keywords}
              onSelect={() => go(entry)}
              className="cursor-pointer rounded px-3 py-2 text-sm data-[selected=true]:bg-base-300"
            >
              {entry.label}
            </Command.Item>
          ))}
        </Command.Group>
      </Command.List>
    </Command.Dialog>
  )
}
