import { useState } from 'react'
import { Tabs } from 'radix-ui'
import { Icon } from '../../icons'
import { LocaleSelector } from '../../locale/LocaleProvider'
import { UpdatesSection } from '../../shell/UpdatesSection'
import { ThemeSelector } from '../../theme/theme'
import { Acknowledgements, ChangelogList } from './About'
import { ApiKeysSection } from './ApiKeys'
import { AppBehaviorSection } from './AppBehavior'
import { AutoProcessSection } from './AutoProcess'
import { Section } from './controls'
import { DirectoriesSection } from './Directories'
import { EngineMonitoringSection } from './EngineMonitoring'
import { LogDataCacheSection } from './LogDataCache'
import { ParserOptionsSection } from './ParserOptions'
import { ParserSection, TroubleshootingSection } from './ParserSection'
import { ThreadsSection } from './Threads'
import { UploadsSection } from './Uploads'

const TABS = [
  { value: 'general', label: 'General' },
  { value: 'app', label: 'Logs' },
  { value: 'api-keys', label: 'API Keys' },
  { value: 'changelog', label: 'Changelog' },
  { value: 'acknowledgements', label: 'Acknowledgements' },
] as const

/**
 * Every panel is built when the page opens and stays built (hidden panels
 * are only hidden), so the timers of the sections keep running whichever
 * tab is shown.
 */
export function SettingsPage() {
  const [tab, setTab] = useState<string>('general')
  return (
    <div className="flex max-w-4xl flex-col gap-4 p-6">
      <h1 className="text-2xl font-semibold">Settings</h1>
      <Tabs.Root value={tab} onValueChange={setTab}>
        <Tabs.List aria-label="Settings sections" className="tabs tabs-box">
          {TABS.map((t) => (
            <Tabs.Trigger key={t.value} value={t.value} className={`tab gap-1 ${tab === t.value ? 'tab-active' : ''}`}>
              {t.value === 'acknowledgements' && <Icon name="mascot_heart" size="sm" decorative />}
              {t.label}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <Tabs.Content value="general" forceMount hidden={tab !== 'general'} className="mt-4 flex flex-col gap-4">
          <Section title="General">
            <ThemeSelector />
            <LocaleSelector />
          </Section>
          <AppBehaviorSection />
          <UpdatesSection />
          <ParserSection />
          <TroubleshootingSection />
        </Tabs.Content>
        <Tabs.Content value="app" forceMount hidden={tab !== 'app'} className="mt-4 flex flex-col gap-4">
          <DirectoriesSection />
          <AutoProcessSection />
          <ParserOptionsSection />
          <UploadsSection />
          <ThreadsSection />
          <EngineMonitoringSection />
          <LogDataCacheSection />
        </Tabs.Content>
        <Tabs.Content value="api-keys" forceMount hidden={tab !== 'api-keys'} className="mt-4">
          <ApiKeysSection />
        </Tabs.Content>
        <Tabs.Content value="changelog" forceMount hidden={tab !== 'changelog'} className="mt-4">
          <ChangelogList />
        </Tabs.Content>
        <Tabs.Content value="acknowledgements" forceMount hidden={tab !== 'acknowledgements'} className="mt-4">
          <Acknowledgements />
        </Tabs.Content>
      </Tabs.Root>
    </div>
  )
}
