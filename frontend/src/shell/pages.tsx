import { Link } from '@tanstack/react-router'
import { Icon } from '../icons'

export function NotFoundPage() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <Icon name="mascot_outline" size="5xl" className="opacity-70" />
      <p className="text-5xl font-bold">404</p>
      <h1 className="text-xl">Page not found</h1>
      <Link to="/" className="btn btn-primary">
        Go to homepage
      </Link>
    </div>
  )
}

export function ErrorPage({ error }: { error?: unknown }) {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : ''
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
      <h1 className="text-xl font-semibold">An error occurred</h1>
      {message && <p className="text-error">{message}</p>}
    </div>
  )
}
