import { useCallback, useState } from 'react'
import { errorText } from '../bridge'
import { ApiKeysSection } from '../settings/page/ApiKeys'
import { AppBehaviorSection } from '../settings/page/AppBehavior'
import { AutoProcessSection } from '../settings/page/AutoProcess'
import { DirectoriesSection } from '../settings/page/Directories'
import { ThreadsSection } from '../settings/page/Threads'
import { UploadsSection } from '../settings/page/Uploads'
import { setSetting } from '../settings/settings'
import { toast } from '../ui/toast'

export const WIZARD_STEPS = 3

/** Whether "Next" may leave `step`: the first step waits for the directories. */
export function canLeaveStep(step: number, directoriesReady: boolean): boolean {
  return step < WIZARD_STEPS && (step !== 1 || directoriesReady)
}

export function previousStep(step: number): number {
  return Math.max(1, step - 1)
}

/** The first-start set-up: directories, then behaviour and processing, then API keys. */
export function OnboardingWizard({ onComplete }: { onComplete: () => void }) {
  const [step, setStep] = useState(1)
  // The furthest step shown so far. A step stays built once shown (later only
  // hidden), so going back shows it as it was at once, with no new reads,
  // and a change still waiting to be written (the thread count) is not lost
  // by leaving its step.
  const [reached, setReached] = useState(1)
  const [ready, setReady] = useState(false)
  const [completing, setCompleting] = useState(false)
  const onReadyChange = useCallback((next: boolean) => setReady(next), [])

  const next = () => {
    setReached((r) => Math.max(r, step + 1))
    setStep(step + 1)
  }

  const complete = async () => {
    setCompleting(true)
    try {
      await setSetting('onboarding', false)
      onComplete()
    } catch (error) {
      toast.error(errorText(error, 'Failed to complete setup'))
      setCompleting(false)
    }
  }

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-4 p-6" data-testid="onboarding">
      <div>
        <h1 className="text-2xl font-semibold">Welcome to Brenk</h1>
        <p className="opacity-80">Let's get you set up. Configure your log directories, App preferences and API keys to get started.</p>
      </div>
      <ol className="steps" aria-label="Set-up steps">
        {Array.from({ length: WIZARD_STEPS }, (_, i) => (
          <li key={i} className={`step ${i + 1 <= step ? 'step-primary' : ''}`} aria-current={i + 1 === step ? 'step' : undefined}>
            <span className="sr-only">Step {i + 1}</span>
          </li>
        ))}
      </ol>
      <div className="flex flex-col gap-4" hidden={step !== 1}>
        <DirectoriesSection onReadyChange={onReadyChange} />
      </div>
      {reached >= 2 && (
        <div className="flex flex-col gap-4" hidden={step !== 2}>
          <AppBehaviorSection />
          <AutoProcessSection />
          <UploadsSection />
          <ThreadsSection />
        </div>
      )}
      {reached >= 3 && (
        <div className="flex flex-col gap-4" hidden={step !== 3}>
          <ApiKeysSection />
        </div>
      )}
      <div className="flex justify-between gap-2">
        <button type="button" className="btn" onClick={() => setStep(previousStep)}>
          Back
        </button>
        {step < WIZARD_STEPS ? (
          <button type="button" className="btn btn-primary" disabled={!canLeaveStep(step, ready)} onClick={next}>
            Next
          </button>
        ) : (
          <button type="button" className="btn btn-primary" disabled={completing} onClick={() => void complete()}>
            Complete Setup
          </button>
        )}
      </div>
    </div>
  )
}
