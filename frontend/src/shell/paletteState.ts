import { useModifierShortcut } from './shortcut'
import { create } from 'zustand'
import { errorText, invoke } from '../bridge'
import { toast } from '../ui/toast'
import { openLog } from './reportViewer'

export const RSS_TABS = ['game-updates', 'news', 'events', 'official'] as const
export const RSS_TAB_STORAGE_KEY = 'brenk:rss:last-tab'

export function lastRssTab(): string {
  try {
    const stored = window.localStorage.getItem(RSS_TAB_STORAGE_KEY)
    return stored && (RSS_TABS as readonly string[]).includes(stored) ? stored : 'game-updates'
  } catch {
    return 'game-updates'
  }
}

export const usePalette = create<{ open: boolean; setOpen: (open: boolean) => void; toggle: () => void }>((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
  toggle: () => set((s) => ({ open: !s.open })),
}))

/** Opens the newest stored log in the report viewer. */
export async function openLastLog(): Promise<void> {
  try {
    const last = await invoke<{ path: string; htmlPath: string | null } | null>('local_logs_get_last')
    if (!last) {
      toast.error('No logs found')
      return
    }
    await openLog(last.path)
  } catch (error) {
    toast.error(errorText(error, 'Failed to open last log'))
  }
}

/**
 * Ctrl or Cmd with K anywhere opens and closes the palette. Held by the
 * layout, so the keys work before the palette's own code has loaded.
 */
export function usePaletteKeys() {
  useModifierShortcut('k', usePalette((s) => s.toggle))
}
