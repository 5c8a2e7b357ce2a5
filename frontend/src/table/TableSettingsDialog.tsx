import type { ReactNode } from 'react'
import type { Column } from '@tanstack/react-table'
import { Dialog } from '../ui/Dialog'
import { DENSITIES, type Density } from './layout'

export function TableSettingsDialog<T>({
  open, onOpenChange, density, setDensity, columns, headerOf,
}: {
  open: boolean
  onOpenChange: (open: boolean) => void
  density: Density
  setDensity: (density: Density) => void
  columns: Column<T, unknown>[]
  headerOf: (id: string) => ReactNode
}) {
  const allShown = columns.every((column) => column.getIsVisible())
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="Table Settings">
      <div className="flex items-center justify-between gap-4">
        <span className="font-medium">Density</span>
        <div className="join" role="group" aria-label="Density">
          {DENSITIES.map((d) => (
            <button
              key={d}
              type="button"
              aria-pressed={density === d}
              className={`btn join-item btn-sm ${density === d ? 'btn-primary' : ''}`}
              onClick={() => setDensity(d)}
            >
              {d.toUpperCase()}
            </button>
          ))}
        </div>
      </div>
      <div className="flex flex-col gap-2">
        <label className="flex items-center justify-between font-medium">
          Columns
          <input
            type="checkbox"
            className="toggle toggle-sm"
            aria-label="Show all columns"
            checked={allShown}
            onChange={() => columns.forEach((column) => column.toggleVisibility(!allShown))}
          />
        </label>
        {columns.map((column) => (
          <label key={column.id} className="flex items-center justify-between text-sm">
            <span>{headerOf(column.id)}</span>
            <input
              type="checkbox"
              className="toggle toggle-sm"
              checked={column.getIsVisible()}
              onChange={(event) => column.toggleVisibility(event.target.checked)}
            />
          </label>
        ))}
      </div>
    </Dialog>
  )
}
