import { afterEach, expect, it } from 'vitest'
import { cleanup, screen, waitFor, within } from '@testing-library/react'
import { coreHandlers, renderApp } from '../test/renderApp'

afterEach(() => {
  cleanup()
  delete window.__BRENK_IPC__
})

it('draws a detail once out of sight after the rows show, hidden from assistive technology, then drops it', async () => {
  const player = { account: 'Player.0001', evtcCount: 3, appearancePct: 10, dpsCount: 1, supportCount: 0, quicknessCount: 0, alacrityCount: 0, professionCounts: [] }
  const { fake } = await renderApp(
    '#/players',
    coreHandlers({
      get_patches: () => [],
      get_patch_sync_status: () => ({}),
      local_logs_summary_counts: () => ({ players: 1, guilds: 0, bosses: 0 }),
      local_logs_summary_players: () => [player],
    }),
  )
  const warm = await screen.findByTestId('detail-warm-up', {}, { timeout: 15_000 })
  expect(screen.getByText('Showing 1 of 1 players')).toBeTruthy()
  expect(warm.getAttribute('aria-hidden')).toBe('true')
  expect(within(warm).getByText('Resurrects')).toBeTruthy()
  await waitFor(() => expect(screen.queryByTestId('detail-warm-up')).toBeNull())
  // Drawn from a made-up player: the core is asked for no detail.
  expect(fake.calls.some((c) => c.cmd === 'local_logs_summary_player_detail')).toBe(false)
  expect(screen.queryByRole('dialog')).toBeNull()
})
