import { renderToStaticMarkup } from 'react-dom/server'
import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { createMemoryHistory, RouterContextProvider } from '@tanstack/react-router'
import { ThemeProvider } from '../theme/theme'
import { ShellFrame } from './Layout'
import { buildRouter } from './router'

/**
 * The shell as the first drawing of the window shows it at "/" (sidebar
 * expanded, nothing active, an empty page), as markup for the document. The
 * build writes it into the page, so the engine paints the window's frame
 * before it has run any of the scripts; React's first drawing replaces it.
 * It is a picture only: its controls get their handlers from React, so the
 * markup carries no test ids, and the window's tests find only the live shell.
 */
export function renderShell(): string {
  const queryClient = new QueryClient()
  // Links point into the page as the window's hash history writes them, so
  // one followed before the scripts run leads where the live one would.
  const history = createMemoryHistory({ initialEntries: ['/'] })
  history.createHref = (href) => `#${href}`
  const router = buildRouter(queryClient, false, history)
  const markup = renderToStaticMarkup(
    <ThemeProvider>
      <QueryClientProvider client={queryClient}>
        <RouterContextProvider router={router}>
          <ShellFrame />
        </RouterContextProvider>
      </QueryClientProvider>
    </ThemeProvider>,
  )
  return markup.replace(/ data-testid="[^"]*"/g, '')
}
