import { createServer, type Plugin } from 'vite'

const ENTRY_SCRIPT = /\s*<script type="module" crossorigin src="([^"]+)"><\/script>/

/**
 * Writes the shell's first drawing (see `src/shell/prerender.tsx`) into the
 * built page, and hands the entry module to the page's boot script instead
 * of a module script: with the shell in the document, the engine paints it
 * as soon as the document and its stylesheet are in, and the entry, which
 * takes the main thread for a while to load and run, starts after that
 * frame (the boot script in index.html decides).
 */
export function prerenderShell(define: Record<string, string>): Plugin {
  let root = ''
  return {
    name: 'brenk-prerender-shell',
    apply: 'build',
    configResolved(config) {
      root = config.root
    },
    transformIndexHtml: {
      order: 'post',
      async handler(html) {
        const entry = ENTRY_SCRIPT.exec(html)
        if (!entry) throw new Error('prerender: the built page has no entry module script')
        const server = await createServer({
          root,
          configFile: false,
          logLevel: 'error',
          appType: 'custom',
          define,
          esbuild: { jsx: 'automatic' },
          server: { middlewareMode: true, hmr: false, ws: false },
          optimizeDeps: { noDiscovery: true, include: [] },
        })
        let shell: string
        try {
          const module = (await server.ssrLoadModule('/src/shell/prerender.tsx')) as { renderShell: () => string }
          shell = module.renderShell()
        } finally {
          await server.close()
        }
        const page = html.replace(ENTRY_SCRIPT, '').replace('<div id="root"></div>', `<div id="root" data-entry="${entry[1]}">${shell}</div>`)
        if (!page.includes('data-entry=')) throw new Error('prerender: the page has no empty #root')
        return page
      },
    },
  }
}
