import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react'
import { useModifierShortcut } from './shortcut'

const MOBILE_WIDTH = 768

interface SidebarState {
  expanded: boolean
  mobile: boolean
  sheetOpen: boolean
  toggle: () => void
  setSheetOpen: (open: boolean) => void
}

const SidebarContext = createContext<SidebarState | null>(null)

export function SidebarProvider({ children }: { children: ReactNode }) {
  const [expanded, setExpanded] = useState(true)
  const [sheetOpen, setSheetOpen] = useState(false)
  const [mobile, setMobile] = useState(() => typeof window !== 'undefined' && window.innerWidth < MOBILE_WIDTH)

  useEffect(() => {
    const onResize = () => setMobile(window.innerWidth < MOBILE_WIDTH)
    window.addEventListener('resize', onResize)
    return () => window.removeEventListener('resize', onResize)
  }, [])

  const toggle = useCallback(() => {
    if (window.innerWidth < MOBILE_WIDTH) setSheetOpen((open) => !open)
    else setExpanded((open) => !open)
  }, [])

  useModifierShortcut('b', toggle)

  const value = useMemo(
    () => ({ expanded, mobile, sheetOpen, toggle, setSheetOpen }),
    [expanded, mobile, sheetOpen, toggle],
  )
  return <SidebarContext.Provider value={value}>{children}</SidebarContext.Provider>
}

export function useSidebar(): SidebarState {
  const value = useContext(SidebarContext)
  if (!value) throw new Error('useSidebar needs a SidebarProvider')
  return value
}
