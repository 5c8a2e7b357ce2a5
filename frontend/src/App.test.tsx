import { act, render, screen } from '@testing-library/react'
import { afterEach, expect, it } from 'vitest'
import App from './App'
import { installFakeIpc } from './bridge/fakeIpc'

afterEach(() => {
  delete window.__BRENK_IPC__
})

it('shows the answer of a command and the last log event', async () => {
  const fake = installFakeIpc({
    'plugin:app|version': () => '0.4.3',
    get_all_settings: () => ({ minimizeToTray: false }),
  })
  render(<App />)

  expect(await screen.findByText('0.4.3')).toBeTruthy()
  expect((await screen.findByTestId('settings')).textContent).toContain('"minimizeToTray": false')
  expect(screen.getByTestId('last-event').textContent).toBe('No event yet')

  act(() => fake.emit('log:record', { level: 3, message: '[INFO] Hello from the page' }))
  expect(screen.getByTestId('last-event').textContent).toBe('[INFO] Hello from the page')
})

it('shows the error text of a failed command', async () => {
  installFakeIpc({ 'plugin:app|version': () => '0.4.3' })
  render(<App />)
  expect((await screen.findByRole('alert')).textContent).toBe('Command get_all_settings not found')
})
