/**
 * Shows a parser report (foreign HTML with its own scripts and names taken
 * from the log) in a frame that runs its scripts without the app's origin:
 * the sandbox leaves out allow-same-origin, so the report sees an opaque
 * origin and can reach neither the parent page nor its command bridge. Links
 * it follows, and windows it opens, go to the desktop's browser.
 */
export const REPORT_FRAME_SANDBOX = 'allow-scripts allow-forms allow-popups'

export function ReportFrame({ html, title, className }: { html: string; title?: string | null; className?: string }) {
  return (
    <iframe
      srcDoc={html}
      sandbox={REPORT_FRAME_SANDBOX}
      referrerPolicy="no-referrer"
      loading="lazy"
      title={title || 'EI Report'}
      className={className ?? 'h-full w-full border-0 bg-white'}
    />
  )
}
