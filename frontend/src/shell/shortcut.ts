import { useEffect } from 'react'

/** Ctrl or Cmd with `letter`, anywhere in the window, runs `action` (the browser's own use of the keys is dropped). */
export function useModifierShortcut(letter: string, action: () => void) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === letter) {
        event.preventDefault()
        action()
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [letter, action])
}
