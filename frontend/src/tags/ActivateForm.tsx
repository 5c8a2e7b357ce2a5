import { useEffect, useState } from 'react'
import { Dialog } from '../ui/Dialog'
import { formatLocalDateTime, fromLocalDateTimeInput, toLocalDateTimeInput } from './time'
import { useTagsStore, type ActivateMode } from './tagsStore'

const HOURS = [1, 2, 3, 4, 6, 8, 12]

/** The earliest end a user may pick: now, in local time (the field reads local time). */
function useLocalNow(): string {
  const [now, setNow] = useState(() => toLocalDateTimeInput(new Date()))
  useEffect(() => {
    const timer = setInterval(() => setNow(toLocalDateTimeInput(new Date())), 30_000)
    return () => clearInterval(timer)
  }, [])
  return now
}

/** The "Activate Tag" dialog. */
export function ActivateTagDialog() {
  const s = useTagsStore()
  const min = useLocalNow()
  const modes: Array<{ mode: ActivateMode; label: string }> = [
    { mode: 'manual', label: 'Manual' },
    { mode: 'duration', label: 'Duration' },
    { mode: 'until', label: 'Until time' },
  ]
  const hours = s.activateDurationHours
  const until = fromLocalDateTimeInput(s.activateUntilDatetime)
  return (
    <Dialog
      open={s.isActivateDialogOpen}
      onOpenChange={(open) => !open && s.closeActivateDialog()}
      title="Activate Tag"
      description={s.activatingTag ? `New logs get "${s.activatingTag.name}" while it is active.` : undefined}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={s.closeActivateDialog}>
            Close
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={s.isUpdatingActiveTagId !== null}
            onClick={() => void s.handleActivateWithOptions()}
          >
            Activate
          </button>
        </>
      }
    >
      <div className="join" role="group" aria-label="Activation mode">
        {modes.map(({ mode, label }) => (
          <button
            key={mode}
            type="button"
            aria-pressed={s.activateMode === mode}
            className={`btn join-item btn-sm ${s.activateMode === mode ? 'btn-active btn-primary' : ''}`}
            onClick={() => s.setActivateMode(mode)}
          >
            {label}
          </button>
        ))}
      </div>
      {s.activateMode === 'manual' && <p className="text-sm">Tag stays active until you manually deactivate it.</p>}
      {s.activateMode === 'duration' && (
        <div className="flex flex-col gap-2">
          <p className="text-sm">Active for a set number of hours from now.</p>
          <div className="flex flex-wrap gap-1">
            {HOURS.map((h) => (
              <button key={h} type="button" className={`btn btn-xs ${hours === h ? 'btn-primary' : ''}`} onClick={() => s.setActivateDurationHours(h)}>
                {h}h
              </button>
            ))}
          </div>
          <label className="flex items-center gap-2 text-sm">
            Custom hours
            <input
              type="number"
              min={1}
              className="input input-sm w-24"
              value={hours}
              onChange={(event) => s.setActivateDurationHours(Number(event.target.value))}
            />
          </label>
          {hours > 0 && <p className="text-sm">Ends at {formatLocalDateTime(new Date(Date.now() + hours * 3_600_000))}</p>}
        </div>
      )}
      {s.activateMode === 'until' && (
        <div className="flex flex-col gap-2">
          <p className="text-sm">Active until a specific date and time.</p>
          <label className="flex flex-col gap-1 text-sm">
            End date &amp; time
            <input
              type="datetime-local"
              className="input input-sm w-64"
              min={min}
              value={s.activateUntilDatetime}
              onChange={(event) => s.setActivateUntilDatetime(event.target.value)}
            />
          </label>
          {until && <p className="text-sm">Ends at {formatLocalDateTime(until)}</p>}
        </div>
      )}
    </Dialog>
  )
}
