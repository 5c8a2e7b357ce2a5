import { createPortal, flushSync } from 'react-dom'
import { createRoot } from 'react-dom/client'
import './index.css'
import { installConsoleForwarding } from './logging/console'
import { App } from './shell/App'
import { debugWindowId } from './shell/debugId'
import { buildRouter, preloadShownPage } from './shell/router'
import { queryClient } from './ui/queryClient'

installConsoleForwarding()

const debugId = debugWindowId()
if (debugId && (window as { __BRENK_DEBUG_ID__?: unknown }).__BRENK_DEBUG_ID__) {
  window.location.hash = `/logs/debug/${debugId}`
}
const router = buildRouter(queryClient, debugId !== null)
preloadShownPage(router)

const root = document.getElementById('root')
// A built page holds a drawing of the shell in #root (see index.html), which
// the first commit replaces.
if (root && (root.childElementCount === 0 || root.hasAttribute('data-entry'))) {
  root.removeAttribute('data-entry')
  // Dialogs, menus and tooltips are drawn into the body through portals, and
  // React sets up its event listeners on a portal's container when the first
  // one mounts there. The engine restyles and lays out the whole page when an
  // element gets its first wheel listener (50-100 ms on a table page under
  // load): the empty portal does that in the first drawing, on an empty page,
  // instead of when the user opens the first dialog.
  // The first drawing runs now, not in a later task of React's scheduler:
  // that task came 10-40 ms after this script on a busy machine (behind the
  // document's load events and the engine's first rendering), and the
  // router's first load, which waits for the shown page's code, only starts
  // once the providers are drawn.
  const reactRoot = createRoot(root)
  flushSync(() =>
    reactRoot.render(
      <>
        {createPortal(null, document.body)}
        <App router={router} queryClient={queryClient} />
      </>,
    ),
  )
}
