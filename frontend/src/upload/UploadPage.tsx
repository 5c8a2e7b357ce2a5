import { useRef, useState, type DragEvent } from 'react'
import { openUrl } from '../bridge'
import { Icon } from '../icons'
import { getSetting } from '../settings/settings'
import { serviceBase } from '../shell/services'
import { toast } from '../ui/toast'
import { VirtualList } from '../ui/VirtualList'
import { formatMegabytes, mapLimited, plural, refusedMessage, sortOffered, uploadFile, UPLOAD_CONCURRENCY, type UploadResult } from './upload'

// One file's line (a line of text and padding: 40 px) and the gap below it.
const FILE_ROW_HEIGHT = 44
// The same file may be offered twice: a line is its place in the selection.
const fileKey = (_file: File, index: number) => index

async function manualUploadsEnabled(): Promise<boolean> {
  try {
    return (await getSetting<unknown>('manualUploadDpsReport')) === true
  } catch {
    return false
  }
}

/** "/upload": zipped logs picked or dropped here go straight to dps.report, two at a time. */
export function UploadPage() {
  const [files, setFiles] = useState<File[]>([])
  const [uploading, setUploading] = useState(false)
  const [results, setResults] = useState<UploadResult[]>([])
  const [dragOver, setDragOver] = useState(false)
  const picker = useRef<HTMLInputElement>(null)

  const offer = (offered: readonly File[]) => {
    const { accepted, refused } = sortOffered(offered)
    if (refused.length > 0) toast.error(<span className="whitespace-pre-line">{refusedMessage(refused.map((f) => f.name))}</span>)
    if (accepted.length > 0) {
      setFiles((current) => [...current, ...accepted])
      // After the frame that shows the list: drawing a toast measures it,
      // which laid the whole page out once more before the list could show.
      const added = `Added ${plural(accepted.length, 'file')}`
      requestAnimationFrame(() => setTimeout(() => toast.success(added), 0))
    }
  }

  const onDrop = (event: DragEvent) => {
    event.preventDefault()
    setDragOver(false)
    offer(Array.from(event.dataTransfer?.files ?? []))
  }

  const upload = async () => {
    if (!(await manualUploadsEnabled())) {
      toast.error('Manual DPS.Report uploads are disabled in settings')
      return
    }
    setUploading(true)
    setResults([])
    try {
      const base = serviceBase('dpsReport')
      if (!base) throw new Error('The DPS.Report address is not configured')
      const done = await mapLimited(files, UPLOAD_CONCURRENCY, (file) => uploadFile(file, base))
      setResults(done)
      const succeeded = done.filter((r) => r.success).length
      const failed = done.length - succeeded
      if (succeeded > 0) toast.success(`Successfully uploaded ${plural(succeeded, 'file')}`)
      if (failed > 0) toast.error(`Failed to upload ${plural(failed, 'file')}`)
      setFiles([])
    } catch (error) {
      const message = `Upload failed: ${(error instanceof Error && error.message) || 'Unknown error'}`
      setResults([{ message, success: false }])
      toast.error(message)
    } finally {
      setUploading(false)
    }
  }

  return (
    <div className="flex flex-col gap-4 p-6">
      <div>
        <h1 className="text-2xl font-semibold">Upload to DPS.Report</h1>
        <p className="opacity-80">Drop any .zevtc file here to upload to DPS.Report when manual DPS.Report uploads are enabled.</p>
      </div>
      <button
        type="button"
        data-testid="upload-drop-area"
        className={`flex flex-col items-center gap-2 rounded-box border-2 border-dashed p-10 text-center transition-colors ${dragOver ? 'border-accent bg-accent/10' : 'border-base-300 hover:bg-base-200'}`}
        onClick={() => picker.current?.click()}
        onDragOver={(event) => {
          event.preventDefault()
          setDragOver(true)
        }}
        onDragEnter={(event) => {
          event.preventDefault()
          setDragOver(true)
        }}
        onDragLeave={() => setDragOver(false)}
        onDrop={onDrop}
      >
        <Icon name="upload" size="2xl" decorative />
        <span className="font-medium">Drop .zevtc files here or click to browse</span>
        <span className="text-sm opacity-80">Uploads will be sent to DPS.Report.</span>
        <span className="text-xs opacity-70">Multiple files supported • Only .zevtc files allowed</span>
      </button>
      <input
        ref={picker}
        type="file"
        multiple
        accept=".zevtc"
        className="hidden"
        aria-hidden="true"
        tabIndex={-1}
        data-testid="upload-picker"
        onChange={(event) => {
          offer(Array.from(event.target.files ?? []))
          // The same file may be picked again.
          event.target.value = ''
        }}
      />

      {files.length > 0 && (
        <section className="flex flex-col gap-2" aria-label="Selected files">
          <h2 className="font-semibold">Selected DPS.Report files ({files.length})</h2>
          <VirtualList
            items={files}
            itemKey={fileKey}
            itemSize={FILE_ROW_HEIGHT}
            renderItem={(file, index) => (
              <div className="flex h-full items-center justify-between gap-2 rounded-box bg-base-200 px-3">
                <span className="min-w-0 truncate">{file.name}</span>
                <span className="flex items-center gap-2 text-sm opacity-80">
                  {formatMegabytes(file.size)}
                  <button
                    type="button"
                    className="btn btn-ghost btn-xs"
                    aria-label={`Remove ${file.name}`}
                    disabled={uploading}
                    onClick={() => setFiles((current) => current.filter((_, i) => i !== index))}
                  >
                    <Icon name="close" size="xs" decorative />
                  </button>
                </span>
              </div>
            )}
            className="max-h-[50vh]"
            expectedHeight={Math.min(files.length * FILE_ROW_HEIGHT, window.innerHeight / 2)}
            itemClassName="pb-1"
            testId="upload-files"
          />
        </section>
      )}

      <div>
        <button type="button" className="btn btn-primary" disabled={files.length === 0 || uploading} onClick={() => void upload()}>
          {uploading ? (
            <>
              <Icon name="loading" size="sm" className="animate-spin" decorative />
              Uploading...
            </>
          ) : (
            `Upload ${files.length} ${files.length === 1 ? 'File' : 'Files'} to DPS.Report`
          )}
        </button>
      </div>

      {results.length > 0 && (
        <section className="flex flex-col gap-2" aria-label="Upload Results">
          <h2 className="font-semibold">Upload Results</h2>
          <ul className="flex flex-col gap-1" data-testid="upload-results">
            {results.map((result, index) => (
              <li
                key={index}
                data-success={result.success}
                className={`flex items-center gap-2 rounded-box border px-3 py-2 ${result.success ? 'border-success bg-success/10' : 'border-error bg-error/10'}`}
              >
                <Icon name={result.success ? 'checkmark' : 'close'} size="sm" className={result.success ? 'text-success' : 'text-error'} aria-label={result.success ? 'Uploaded' : 'Failed'} />
                <span className="min-w-0 flex-1 break-words">{result.message}</span>
                {result.link && (
                  <button type="button" className="btn btn-ghost btn-xs" aria-label="Open report" title={result.link} onClick={() => void openUrl(result.link!).catch((error) => console.error('Failed to open the report link', error))}>
                    <Icon name="link" size="sm" decorative />
                  </button>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  )
}
