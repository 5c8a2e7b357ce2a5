import { useEffect, useState } from 'react'
import { invoke } from '../../bridge'
import { Dialog } from '../../ui/Dialog'
import { toast } from '../../ui/toast'
import { customTooShortValue } from '../format'
import { getSetting, setSetting } from '../settings'
import { flipSwitch } from './AppBehavior'
import { InfoTip, Section, Toggle } from './controls'

/** The parser's switches in the order shown; `detailledWvW` is the key the parser configuration writer reads. */
export const PARSER_SWITCHES: ReadonlyArray<{ key: string; label: string; description: string }> = [
  { key: 'parseCombatReplay', label: 'Parse combat replay', description: 'If toggled on, combat replay will be computed.' },
  { key: 'parsePhases', label: 'Parse phases', description: 'If toggled on, phases will be parsed.' },
  { key: 'parseExtensions', label: 'Parse extensions', description: 'If toggled on, extension events present in the evtc will be processed.' },
  {
    key: 'computeDamageModifiers',
    label: 'Compute damage modifiers',
    description: 'If toggled on, damage modifiers will be computed. This also requires all three ComputeBuff, ComputeDamage and ComputeCast to be true.',
  },
  {
    key: 'computeDamage',
    label: 'Compute damage',
    description: 'If toggled on, damage related stats will be computed. This is required to be able to see the damage in the dps column in the logs page.',
  },
  { key: 'computeCast', label: 'Compute cast', description: 'If toggled on, skill cast related stats will be computed.' },
  {
    key: 'computeBuff',
    label: 'Compute buff',
    description: 'If toggled on, buff related stats will be computed. This is required to be able to distinguish between dps and boon dps in the players page.',
  },
  { key: 'computeMechanics', label: 'Compute mechanics', description: 'If toggled on, mechanics will be computed.' },
  {
    key: 'detailledWvW',
    label: 'Detailed WvW',
    description:
      "If toggled on, enemy players will not be merged into one in WvW logs and they'll appear as standard targets. Warning: the generated files and the generation time will grow exponentially, use it only on organized sorties (Guild zergs, GvG, ...).",
  },
  { key: 'rawTimelineArrays', label: 'Raw timeline arrays', description: 'Preserve raw timeline arrays in the report JSON output.' },
  { key: 'singleThreaded', label: 'Single threaded', description: 'If toggled on, the parser will run in a single thread.' },
  { key: 'saveOutTrace', label: 'Save trace output', description: 'Keep raw EI trace output when available.' },
]

export function ParserOptionsSection() {
  const [values, setValues] = useState<Record<string, boolean>>({})
  const [tooShort, setTooShort] = useState(2200)
  const [resetOpen, setResetOpen] = useState(false)
  const [resetting, setResetting] = useState(false)

  useEffect(() => {
    let shown = true
    Promise.all([...PARSER_SWITCHES.map((s) => getSetting(s.key)), getSetting('customTooShort')]).then(
      (answers) => {
        if (!shown) return
        const next: Record<string, boolean> = {}
        PARSER_SWITCHES.forEach((s, i) => (next[s.key] = answers[i] === true))
        setValues(next)
        const stored = answers[PARSER_SWITCHES.length]
        setTooShort(typeof stored === 'number' && Number.isFinite(stored) ? stored : 2200)
      },
      () => shown && toast.error('Failed to load parser settings'),
    )
    return () => {
      shown = false
    }
  }, [])

  const changeTooShort = (typed: number) => {
    const value = customTooShortValue(typed)
    setTooShort(value)
    setSetting('customTooShort', value).catch(() => toast.error('Failed to update custom too short setting'))
  }

  const reset = async () => {
    setResetting(true)
    try {
      await invoke('reset_ei_config_files')
      toast.success('EI config files reset')
      setResetOpen(false)
    } catch {
      toast.error('Failed to reset EI config files')
    } finally {
      setResetting(false)
    }
  }

  return (
    <Section title="EI Parser Options" tip="These settings control how Elite Insights parses logs and what output files are retained.">
      {PARSER_SWITCHES.map((s) => (
        <Toggle
          key={s.key}
          label={s.label}
          tip={s.description}
          checked={values[s.key] === true}
          onChange={(next) =>
            void flipSwitch(
              next,
              (value) => setValues((old) => ({ ...old, [s.key]: value })),
              (value) => setSetting(s.key, value),
              () => toast.error(`Failed to update ${s.key} setting`),
            )
          }
        />
      ))}
      <div className="flex items-center justify-between gap-4">
        <div className="flex items-center gap-1">
          <label htmlFor="custom-too-short">Custom too short</label>
          <InfoTip>Log files shorter than this many milliseconds are treated as too short by Elite Insights.</InfoTip>
        </div>
        <input
          id="custom-too-short"
          type="number"
          min={0}
          step={100}
          className="input input-sm w-32"
          value={tooShort}
          onChange={(event) => {
            if (event.target.value.trim() === '') return
            changeTooShort(Number(event.target.value))
          }}
        />
      </div>
      <div>
        <button type="button" className="btn btn-sm" disabled={resetting} onClick={() => setResetOpen(true)}>
          {resetting ? 'Resetting…' : 'Reset EI config files'}
        </button>
      </div>
      <Dialog
        open={resetOpen}
        onOpenChange={(open) => !resetting && setResetOpen(open)}
        title="Reset EI Config Files"
        description="This will remove generated Elite Insights config files. They will be recreated automatically when parsing starts again."
        footer={
          <>
            <button type="button" className="btn btn-sm" disabled={resetting} onClick={() => setResetOpen(false)}>
              Cancel
            </button>
            <button type="button" className="btn btn-sm btn-warning" disabled={resetting} onClick={() => void reset()}>
              {resetting ? 'Resetting…' : 'Reset'}
            </button>
          </>
        }
      />
    </Section>
  )
}
