/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { prerenderShell } from './scripts/prerenderShell'
import { dropDescendantStateHas } from './scripts/stateHasSelectors'

// The build output is packed into the executable and served from the app
// scheme, so every asset keeps an absolute path under "/" and a content hash
// in its name (the executable's table is keyed by these paths).
// The product's download host, a build setting passed in by the build.
const updaterHost = process.env.BRENK_UPDATER_HOST || 'https://download.brenk.app'

const define = {
  __BRENK_UPDATER_HOST__: JSON.stringify(updaterHost),
}

export default defineConfig({
  plugins: [react(), tailwindcss(), prerenderShell(define)],
  base: '/',
  define,
  css: { postcss: { plugins: [dropDescendantStateHas()] } },
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    restoreMocks: true,
    setupFiles: ['src/test/setup.ts'],
    // The machine is shared: a slow start is no fault.
    testTimeout: 30_000,
  },
})
