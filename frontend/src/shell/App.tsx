import { StrictMode } from 'react'
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query'
import { RouterProvider } from '@tanstack/react-router'
import { LocaleProvider } from '../locale/LocaleProvider'
import { ThemeProvider } from '../theme/theme'
import { ToastHost } from '../ui/toast'
import type { buildRouter } from './router'

/** The page's providers, from outside in: theme, locale, toasts, data cache, router. */
export function App({ router, queryClient }: { router: ReturnType<typeof buildRouter>; queryClient: QueryClient }) {
  return (
    <StrictMode>
      <ThemeProvider>
        <LocaleProvider>
          <ToastHost />
          <QueryClientProvider client={queryClient}>
            <RouterProvider router={router} />
          </QueryClientProvider>
        </LocaleProvider>
      </ThemeProvider>
    </StrictMode>
  )
}
