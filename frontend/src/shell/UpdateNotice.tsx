import { useEffect, useRef } from 'react'
import { toast } from '../ui/toast'
import { downloadUpdate, installUpdate, noticeKey, useUpdateState, type UpdateState } from './updates'

export const UPDATE_NOTICE_ID = 'updater-notification'

function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1)
}

function DownloadingBody({ state }: { state: UpdateState }) {
  const progress = state.progress
  const percent = Math.round(progress?.percent ?? 0)
  const total = progress?.totalBytes
  return (
    <div className="flex flex-col gap-1">
      <span>Version {state.info?.version ?? 'unknown'}</span>
      <progress className="progress progress-primary w-56" value={percent} max={100} aria-label="Download progress" />
      <span>
        {percent}%{total && total > 0 ? ` • ${megabytes(progress?.downloadedBytes ?? 0)} / ${megabytes(total)} MB` : ''}
      </span>
    </div>
  )
}

/** The one update toast, following the update state; "Later" hides it until what it shows changes. */
export function UpdateNotice() {
  const state = useUpdateState()
  const putAside = useRef<string | null>(null)
  const key = noticeKey(state)

  useEffect(() => {
    if (!key || key === putAside.current) {
      toast.dismiss(UPDATE_NOTICE_ID)
      return
    }
    const later = () => {
      putAside.current = key
      toast.dismiss(UPDATE_NOTICE_ID)
    }
    const common = {
      id: UPDATE_NOTICE_ID,
      duration: Number.POSITIVE_INFINITY,
      closeButton: true,
      onDismiss: () => {
        if (putAside.current === null) putAside.current = key
      },
    }
    const version = state.info?.version ?? 'unknown'
    const buttons = (primary: string, run: () => void) => (
      <div className="mt-2 flex gap-2">
        <button type="button" className="btn btn-primary btn-xs" onClick={run}>
          {primary}
        </button>
        <button type="button" className="btn btn-ghost btn-xs" onClick={later}>
          Later
        </button>
      </div>
    )
    if (state.phase === 'downloading') {
      toast.loading('Downloading Update', { ...common, description: <DownloadingBody state={state} /> })
    } else if (state.phase === 'downloaded') {
      toast('Update Ready', {
        ...common,
        description: (
          <div>
            <p>Version {version} has been downloaded and is ready to install.</p>
            {buttons('Restart & Install', () => void installUpdate())}
          </div>
        ),
      })
    } else if (state.phase === 'available') {
      toast('Update Available', {
        ...common,
        description: (
          <div>
            <p>Version {version} is available for download.</p>
            {buttons('Download Update', () => void downloadUpdate())}
          </div>
        ),
      })
    } else if (state.phase === 'error') {
      toast.error('Update Error', { ...common, description: state.error })
    }
  }, [key, state])

  return null
}
