import { useEffect } from 'react'
import { HoverCard } from 'radix-ui'
import { useQueryClient } from '@tanstack/react-query'
import { invoke, listen, type UnlistenFn } from '../bridge'
import { readEiProgress, readEngineStatus, useEngineStore } from './engineStore'
import { summariseTasks } from './backgroundTasks'

const toneDot = { info: 'bg-info', success: 'bg-success', warning: 'bg-warning' } as const
const toneText = { info: 'text-info', success: 'text-success', warning: 'text-warning' } as const

/** The sidebar's button over the engine: its live state, and a click starts or stops it. */
export function BackgroundTasksButton({ expanded }: { expanded: boolean }) {
  const { engineStatus, eiUpdateStatus, setEngineStatus, setEiUpdateStatus } = useEngineStore()
  const queryClient = useQueryClient()

  useEffect(() => {
    let shown = true
    const subscriptions: Array<Promise<UnlistenFn | null>> = [
      listen('engine:status', (e) => setEngineStatus(readEngineStatus(e.payload))).catch(() => null),
      listen('ei:download-progress', (e) => setEiUpdateStatus(readEiProgress(e.payload))).catch(() => null),
    ]
    invoke('engine_get_status')
      .then((status) => shown && setEngineStatus(readEngineStatus(status)))
      .catch(() => {})
    return () => {
      shown = false
      for (const s of subscriptions) void s.then((unlisten) => unlisten?.())
    }
  }, [setEngineStatus, setEiUpdateStatus])

  const summary = summariseTasks(engineStatus, eiUpdateStatus)
  const click = () => {
    invoke(summary.active ? 'engine_stop' : 'engine_start')
      .then(() => queryClient.invalidateQueries({ queryKey: ['localLogs'] }))
      .catch(() => {})
  }

  return (
    <HoverCard.Root openDelay={150} closeDelay={100}>
      <HoverCard.Trigger asChild>
        <button
          type="button"
          data-testid="background-tasks"
          data-state-label={summary.label}
          aria-label={summary.active ? 'Stop background process' : 'Start background process'}
          onClick={click}
          className="btn btn-ghost btn-sm h-auto min-h-8 w-full justify-start gap-2 px-2 py-1 text-left font-normal"
        >
          <span
            className={`inline-block size-2.5 shrink-0 rounded-full ${toneDot[summary.tone]} ${summary.active && summary.busy ? 'animate-pulse' : ''}`}
          />
          {expanded && (
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="flex gap-2">
                <span className={toneText[summary.tone]}>{summary.label}</span>
                {engineStatus.pending > 0 && <span className="opacity-70">{engineStatus.pending} left</span>}
              </span>
              {summary.line && <span className="truncate text-xs opacity-70">{summary.line}</span>}
              {eiUpdateStatus.isUpdating && eiUpdateStatus.progress > 0 && (
                <progress className="progress progress-info h-1 w-full" value={eiUpdateStatus.progress} max={100} aria-label="Elite Insights update progress" />
              )}
            </span>
          )}
        </button>
      </HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content
          side={expanded ? 'top' : 'right'}
          sideOffset={8}
          className="z-50 w-72 rounded-box border border-base-300 bg-base-100 p-3 text-sm text-base-content shadow-lg"
        >
          <h3 className="font-semibold">Background Tasks</h3>
          <p className="mb-2 text-xs opacity-70">{summary.active ? 'Click to stop auto process' : 'Click to start auto process'}</p>
          {summary.busy ? (
            <ul className="flex flex-col gap-1">
              {summary.entries.map((entry) => (
                <li key={entry.title}>
                  <span className="font-medium">{entry.title}</span>
                  {entry.count !== undefined && entry.count > 1 && <span className="badge badge-sm ml-2">{entry.count}</span>}
                  {entry.details.map((detail, i) => (
                    <div key={i} className="truncate text-xs opacity-70">
                      {detail}
                    </div>
                  ))}
                </li>
              ))}
            </ul>
          ) : (
            <p>No background work is running.</p>
          )}
          {summary.sessionTotals && <p className="mt-2 text-xs opacity-70">{summary.sessionTotals}</p>}
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  )
}
