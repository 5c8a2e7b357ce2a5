import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { dropDescendantStateHas } from '../scripts/stateHasSelectors'

// Builds the bench pages only (never packed into the executable).
export default defineConfig({
  root: 'bench/table',
  base: './',
  plugins: [react(), tailwindcss()],
  css: { postcss: { plugins: [dropDescendantStateHas()] } },
  // React's production build with render timing, so the Profiler measures.
  resolve: { alias: [{ find: /^react-dom\/client$/, replacement: 'react-dom/profiling' }] },
  build: { target: 'es2022', outDir: process.env.BENCH_OUT ?? '/tmp/brenk-table-bench', emptyOutDir: true },
})
