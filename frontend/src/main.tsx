import { createRoot } from 'react-dom/client'
import './index.css'
import { installConsoleForwarding } from './logging/console'
import { App } from './shell/App'
import { debugWindowId } from './shell/debugId'
import { buildRouter } from './shell/router'
import { queryClient } from './ui/queryClient'

installConsoleForwarding()

const debugId = debugWindowId()
if (debugId && (window as { __BRENK_DEBUG_ID__?: unknown }).__BRENK_DEBUG_ID__) {
  window.location.hash = `/logs/debug/${debugId}`
}
const router = buildRouter(queryClient, debugId !== null)

const root = document.getElementById('root')
if (root && root.childElementCount === 0) {
  createRoot(root).render(<App router={router} queryClient={queryClient} />)
}
