import { useEffect, useRef } from 'react'
import { Dialog as RadixDialog } from 'radix-ui'
import { Loader } from '../ui/Loader'
import { ReportFrame } from './ReportFrame'
import { reportViewer } from './reportViewer'

/** The full-screen viewer of a log's report, opened by any page through openLog. */
export function ReportViewerDialog() {
  const { isOpen, name, htmlContent, isLoading, error, closeLog } = reportViewer()
  const content = useRef<HTMLDivElement>(null)

  // The report frame takes the keyboard when clicked; when the window loses
  // focus to it, the dialog takes focus back on the next turn, so Escape
  // still closes it.
  useEffect(() => {
    if (!isOpen) return
    const onBlur = () => setTimeout(() => content.current?.focus(), 0)
    window.addEventListener('blur', onBlur)
    return () => window.removeEventListener('blur', onBlur)
  }, [isOpen])

  return (
    <RadixDialog.Root open={isOpen} onOpenChange={(open) => !open && closeLog()}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <RadixDialog.Content
          ref={content}
          tabIndex={-1}
          className="fixed top-[2.5vh] left-1/2 z-50 flex h-[95vh] w-[96vw] -translate-x-1/2 flex-col overflow-hidden rounded-box border border-base-300 bg-base-100 outline-none"
        >
          <div className="flex items-center justify-between border-b border-base-300 px-4 py-2">
            <RadixDialog.Title className="font-semibold">{name || 'EI Report'}</RadixDialog.Title>
            <RadixDialog.Description className="sr-only">The Elite Insights report of the log</RadixDialog.Description>
            <RadixDialog.Close className="btn btn-ghost btn-sm">Close</RadixDialog.Close>
          </div>
          <div className="min-h-0 flex-1">
            {isLoading ? (
              <Loader className="h-full" />
            ) : error ? (
              <p role="alert" className="p-6 text-error">
                {error}
              </p>
            ) : htmlContent !== null ? (
              <ReportFrame html={htmlContent} title={name} />
            ) : null}
          </div>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  )
}
