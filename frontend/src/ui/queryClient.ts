import { QueryClient } from '@tanstack/react-query'

/** The page's one data cache: entries kept a day, fresh 5 minutes, refreshed only when a page asks. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        gcTime: 86_400_000,
        staleTime: 300_000,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        refetchOnMount: false,
        retry: false,
      },
    },
  })
}

export const queryClient = createQueryClient()
