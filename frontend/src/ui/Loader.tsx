import { Icon } from '../icons'

/** The page-loading placeholder: the spinning mascot. */
export function Loader({ className }: { className?: string }) {
  return (
    <div className={`flex items-center justify-center p-8 ${className ?? ''}`}>
      <Icon name="mascot_spinner" size="2xl" className="animate-spin text-primary" aria-label="Loading" />
    </div>
  )
}

/** The empty placeholder of a page or list. */
export function Empty({ message }: { message?: string }) {
  return (
    <div className="rounded-box border border-base-300 p-6 text-center opacity-80">
      {message ?? 'No data found. Try adjusting your filters.'}
    </div>
  )
}
