import { LocaleSelector } from '../locale/LocaleProvider'
import { UpdatesSection } from '../shell/UpdatesSection'
import { ThemeSelector } from '../theme/theme'

export default function SettingsPage() {
  return (
    <div className="flex max-w-3xl flex-col gap-4 p-6">
      <h1 className="text-2xl font-semibold">Settings</h1>
      <section className="flex flex-col gap-4 rounded-box border border-base-300 p-4">
        <ThemeSelector />
        <LocaleSelector />
      </section>
      <UpdatesSection />
    </div>
  )
}
