import { useEffect, useState } from 'react'
import { toast } from '../../ui/toast'
import { getSetting, setSetting } from '../settings'
import { flipSwitch } from './AppBehavior'
import { InfoTip, Section, Toggle, Warning } from './controls'

const KEYS = ['automaticUploadDpsReport', 'manualUploadDpsReport', 'automaticUploadToWingman', 'manualUploadToWingman'] as const
type UploadKey = (typeof KEYS)[number]

const FAILURES: Record<UploadKey, string> = {
  automaticUploadDpsReport: 'Failed to toggle DPS Report automatic upload',
  manualUploadDpsReport: 'Failed to toggle DPS Report manual upload',
  automaticUploadToWingman: 'Failed to toggle Wingman automatic upload',
  manualUploadToWingman: 'Failed to toggle Wingman manual upload',
}

export function UploadsSection() {
  const [values, setValues] = useState<Record<UploadKey, boolean>>({
    automaticUploadDpsReport: false,
    manualUploadDpsReport: false,
    automaticUploadToWingman: false,
    manualUploadToWingman: false,
  })
  const [token, setToken] = useState('')

  useEffect(() => {
    let shown = true
    Promise.all([...KEYS.map((key) => getSetting(key)), getSetting('dpsReportUserToken')]).then(
      (answers) => {
        if (!shown) return
        const next = {} as Record<UploadKey, boolean>
        KEYS.forEach((key, i) => (next[key] = Boolean(answers[i])))
        setValues(next)
        setToken(typeof answers[KEYS.length] === 'string' ? (answers[KEYS.length] as string) : '')
      },
      () => shown && toast.error('Failed to load upload settings'),
    )
    return () => {
      shown = false
    }
  }, [])

  const toggle = (key: UploadKey) => (next: boolean) =>
    void flipSwitch(
      next,
      (value) => setValues((old) => ({ ...old, [key]: value })),
      (value) => setSetting(key, value),
      () => toast.error(FAILURES[key]),
    )

  return (
    <Section title="Uploads">
      <h3 className="font-semibold">DPS Report</h3>
      <Toggle
        label="Automatically upload to DPS Report"
        checked={values.automaticUploadDpsReport}
        onChange={toggle('automaticUploadDpsReport')}
        tip={
          <>
            <span>Enabling this option will automatically upload any log that is less than 24 hours old to DPS Report.</span>
            <span>The log will be marked as uploaded in the app and a link to the DPS Report page will be available in the log table. </span>
          </>
        }
      />
      <Toggle
        label="Allow manual uploads to DPS Report"
        checked={values.manualUploadDpsReport}
        disabled
        onChange={() => {}}
        tip={
          <>
            <span>Enabling this option will allow you to manually upload specific logs to DPS Report.</span>
            <span>The log will be marked as uploaded in the app and a link to the DPS Report page will be available in the log table.</span>
            <Warning>Note: Currently this option cannot be disabled.</Warning>
          </>
        }
      />
      <div className="flex items-center justify-between gap-4">
        <div className="flex items-center gap-1">
          <label htmlFor="dps-report-token">User Token</label>
          <InfoTip>You can find your DPS Report user token at the bottom of the DPS Report page. </InfoTip>
        </div>
        <input
          id="dps-report-token"
          type="password"
          autoComplete="off"
          spellCheck={false}
          className="input input-sm w-72"
          placeholder="Enter DPS Report user token"
          value={token}
          onChange={(event) => {
            const text = event.target.value
            setToken(text)
            setSetting('dpsReportUserToken', text).catch(() => toast.error('Failed to save DPS.Report user token'))
          }}
        />
      </div>
      <h3 className="font-semibold">Wingman</h3>
      <Toggle
        label="Automatically upload to Wingman"
        checked={values.automaticUploadToWingman}
        onChange={toggle('automaticUploadToWingman')}
        tip={
          <>
            <span>Only logs that are less than 24 hours old will be automatically uploaded to Wingman.</span>
            <span>If they are only automatically uploaded to Wingman the logs won't be marked as uploaded in the app.</span>
            <Warning>Note: You must visit the Wingman website to view your uploads since no links are provided.</Warning>
          </>
        }
      />
      <Toggle
        label="Allow manual uploads to Wingman"
        checked={values.manualUploadToWingman}
        onChange={toggle('manualUploadToWingman')}
        tip={
          <>
            <span>Upload specific logs to Wingman manually.</span>
            <span className="text-error">The link provided in the app will be to DPS Report and not Wingman</span>
            <Warning>Note: You must visit the Wingman website to view your uploads since no links are provided.</Warning>
          </>
        }
      />
    </Section>
  )
}
