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

/**
 * A core over the settings file `stored` for the pages that read and write
 * settings; `failWrites` keys refuse to be written. `writes` lists every
 * accepted write in order, and a null write removes the key as the core does.
 */
export function settingsFileCore(stored: Record<string, unknown>, overrides: Handlers = {}, failWrites: string[] = []) {
  const writes: Array<{ key: string; value: unknown }> = []
  const handlers = coreHandlers({
    get_setting: ({ key }) => (key === 'lastVersion' ? '0.4.3' : (stored[String(key)] ?? null)),
    set_setting: ({ key, value }) => {
      if (failWrites.includes(String(key))) throw 'settings file is read-only'
      writes.push({ key: String(key), value })
      if (value === null) delete stored[String(key)]
      else stored[String(key)] = value
      return null
    },
    autolaunch_get: () => false,
    get_max_threads: () => 16,
    engine_get_memory_report: () => ({}),
    local_api_keys_get_all: () => [],
    local_logs_query: () => ({ logs: [], total: 0 }),
    ...overrides,
  })
  return { handlers, writes, stored }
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
