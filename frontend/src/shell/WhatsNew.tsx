import { useEffect, useState } from 'react'
import { invoke } from '../bridge'
import { changelogEntry } from '../changelog/changelog'
import { getSetting, setSetting } from '../settings/settings'
import { Dialog } from '../ui/Dialog'
import { isOlderVersion } from './version'

/** Shown once after an update: opens when the stored `lastVersion` is missing or older than this version. */
export function WhatsNew() {
  const [version, setVersion] = useState<string | null>(null)
  const [open, setOpen] = useState(false)

  useEffect(() => {
    let shown = true
    Promise.all([invoke<string>('plugin:app|version'), getSetting('lastVersion')])
      .then(([current, last]) => {
        if (!shown || typeof current !== 'string') return
        setVersion(current)
        if (typeof last !== 'string' || isOlderVersion(last, current)) setOpen(true)
      })
      .catch(() => {})
    return () => {
      shown = false
    }
  }, [])

  const close = () => {
    setOpen(false)
    if (version) setSetting('lastVersion', version).catch(() => {})
  }
  const entry = changelogEntry(version)

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (next ? setOpen(true) : close())}
      title={`What's new in ${version ?? 'this version'}`}
      description="This dialog appears once after updating to a newer version."
      footer={
        <button type="button" className="btn btn-primary" onClick={close}>
          Close
        </button>
      }
    >
      {entry ? (
        <div className="flex flex-col gap-2">
          {entry.description && <p>{entry.description}</p>}
          {entry.features?.length ? (
            <section>
              <h3 className="font-semibold">Features</h3>
              <ul className="list-disc pl-5">
                {entry.features.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </section>
          ) : null}
          {entry.fixes?.length ? (
            <section>
              <h3 className="font-semibold">Fixes</h3>
              <ul className="list-disc pl-5">
                {entry.fixes.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </section>
          ) : null}
        </div>
      ) : (
        <p>Release notes for this version are not available.</p>
      )}
      <p className="text-sm opacity-75">Parts of the UI are still being updated, so expect some size inconsistencies.</p>
      <p className="text-sm opacity-75">The WvW/PvE mode will be enabled along with our first WvW only features</p>
    </Dialog>
  )
}
