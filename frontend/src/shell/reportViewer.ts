import { create } from 'zustand'
import { errorText, invoke } from '../bridge'
import { loadCdnUrl } from './config'

interface ReportViewerState {
  isOpen: boolean
  path: string | null
  name: string | null
  htmlContent: string | null
  isLoading: boolean
  error: string | null
  openLog: (path: string, name?: string) => Promise<void>
  closeLog: () => void
}

const closed = { isOpen: false, path: null, name: null, htmlContent: null, isLoading: false, error: null }

/** The report viewer any page opens with `openLog`. */
export const reportViewer = create<ReportViewerState>((set, get) => ({
  ...closed,
  openLog: async (path, name) => {
    set({ ...closed, isOpen: true, path, name: name ?? null, isLoading: true })
    try {
      const cdnUrl = await loadCdnUrl()
      const answer = await invoke<{ content: string }>('local_logs_get_html', cdnUrl ? { path, cdnUrl } : { path })
      // A later openLog or a close wins over this answer.
      if (get().path !== path || !get().isOpen) return
      set({ htmlContent: typeof answer?.content === 'string' ? answer.content : '', isLoading: false })
    } catch (error) {
      if (get().path !== path || !get().isOpen) return
      set({ error: errorText(error, 'Failed to load log'), isLoading: false })
    }
  },
  closeLog: () => set(closed),
}))

export const openLog = (path: string, name?: string) => reportViewer.getState().openLog(path, name)
export const closeLog = () => reportViewer.getState().closeLog()
