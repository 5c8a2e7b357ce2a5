import { act, render, screen } from '@testing-library/react'
import { installFakeIpc } from '../bridge/fakeIpc'
import { App } from '../shell/App'
import { buildRouter } from '../shell/router'
import { createQueryClient } from '../ui/queryClient'

type Handlers = Parameters<typeof installFakeIpc>[0]

/** The commands a fresh core answers at start, overridable per test. */
export function coreHandlers(overrides: Handlers = {}): Handlers {
  return {
    'plugin:app|version': () => '0.4.3',
    'plugin:log|log': () => null,
    get_setting: ({ key }) => (key === 'lastVersion' ? '0.4.3' : null),
    set_setting: () => null,
    engine_get_status: () => ({ isRunning: false }),
    tags_get_all: () => [],
    tags_get_active: () => [],
    tags_get_colors: () => [],
    updates_check: () => null,
    ei_get_info: () => ({ installed: true }),
    ei_auto_update: () => null,
    ...overrides,
  }
}

/** Renders the whole window at `hash` over a fake core. */
export async function renderApp(hash: string, handlers: Handlers = coreHandlers(), debugMode = false) {
  window.location.hash = hash
  const fake = installFakeIpc(handlers)
  const queryClient = createQueryClient()
  const router = buildRouter(queryClient, debugMode)
  let view!: ReturnType<typeof render>
  await act(async () => {
    view = render(<App router={router} queryClient={queryClient} />)
  })
  if (!debugMode) await screen.findByTestId('sidebar')
  return { fake, router, view, queryClient }
}
