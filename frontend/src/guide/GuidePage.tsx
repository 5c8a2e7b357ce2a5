import { useState } from 'react'
import { useQuery } from '@tanstack/react-query'
import { Tabs } from 'radix-ui'
import { Icon } from '../icons'
import { CodeRow, Divider, DownloadButtons, LINKS, NexusStep, Numbered, OutsideLink, Step } from './GuideParts'
import { fetchRelease, firstGuideTab, releaseDateText, type GuideTab, type Release, type ReleaseFile } from './manifest'

const NO_FILES: readonly ReleaseFile[] = []

function ReleaseLine({ release, isLoading, failed }: { release?: Release; isLoading: boolean; failed: boolean }) {
  let text: string
  if (isLoading) text = 'Loading…'
  else if (failed || !release) text = 'Could not fetch release info'
  else {
    const date = releaseDateText(release.releaseDate)
    text = `Latest version: ${release.version}${date ? ` · ${date}` : ''}`
  }
  return (
    <p className="text-sm opacity-80" data-testid="release-line">
      {text}
    </p>
  )
}

function SignInList({ app }: { app: 'Brenk' | 'brenk' }) {
  return (
    <Numbered>
      <li>Open the {app} app and sign in with your account.</li>
      <li>Configure the path to your Guild Wars 2 arcdps log folder in the app settings.</li>
    </Numbered>
  )
}

function WindowsTab({ files }: { files: readonly ReleaseFile[] }) {
  return (
    <>
      <p>Follow the steps below to get started on Windows.</p>
      <NexusStep n={1} form="windows" />
      <Step n={2} title="Install the brenk Desktop App">
        <p>Download and run the installer below. The app will auto-update when new versions are available.</p>
        <p className="text-xs opacity-75">
          Elite Insights needs dotnet 8 runtime to run, you can find it <OutsideLink href={LINKS.dotnet}>here</OutsideLink>
        </p>
        <DownloadButtons files={files} />
        <Numbered>
          <li>Open the Brenk app and sign in with your account.</li>
          <li>Configure the path to your Guild Wars 2 arcdps log folder in settings.</li>
        </Numbered>
      </Step>
    </>
  )
}

const DISTRIBUTIONS = [
  { value: 'debian', label: 'Debian / Ubuntu', ext: 'deb', install: 'sudo apt install ./brenk-*.deb', uninstall: 'sudo apt remove brenk' },
  { value: 'arch', label: 'Arch / EndeavourOS', ext: null, install: 'yay brenk', uninstall: 'yay -Rns brenk' },
  { value: 'fedora', label: 'Fedora / RHEL', ext: 'rpm', install: 'sudo dnf install ./brenk-*.rpm', uninstall: 'sudo dnf remove brenk' },
] as const

function DistributionTabs({ files }: { files: readonly ReleaseFile[] }) {
  const [tab, setTab] = useState<string>(DISTRIBUTIONS[0].value)
  return (
    <Tabs.Root value={tab} onValueChange={setTab} className="flex flex-col gap-3">
      <Tabs.List aria-label="Distribution" className="tabs tabs-box tabs-sm">
        {DISTRIBUTIONS.map((d) => (
          <Tabs.Trigger key={d.value} value={d.value} className={`tab ${tab === d.value ? 'tab-active' : ''}`}>
            {d.label}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      {DISTRIBUTIONS.map((d) => {
        const offered = d.ext ? files.filter((f) => f.ext === d.ext) : []
        return (
          <Tabs.Content key={d.value} value={d.value} className="flex flex-col gap-2">
            {offered.length > 0 && (
              <>
                <h4 className="font-semibold">Download</h4>
                <DownloadButtons files={offered} />
              </>
            )}
            <Divider>Install</Divider>
            <CodeRow code={d.install} />
            <Divider>Uninstall</Divider>
            <CodeRow code={d.uninstall} />
          </Tabs.Content>
        )
      })}
    </Tabs.Root>
  )
}

function LinuxTab({ files }: { files: readonly ReleaseFile[] }) {
  return (
    <>
      <p>Follow the steps below to get started on Linux.</p>
      <Step n={1} title="Install Guild Wars 2">
        <p>Guild Wars 2 runs on Linux via Steam or Lutris.</p>
        <Divider>Option A — Steam</Divider>
        <Numbered>
          <li>
            Install Steam from your package manager or <OutsideLink href={LINKS.steam}>the Steam website</OutsideLink>
          </li>
          <li>
            Search for <strong>Guild Wars 2</strong> in the store and click <strong>Install</strong>.
          </li>
          <li>Go to Guild Wars 2 → Right click properties</li>
          <li className="flex flex-col gap-1">
            <span>If you have a non steam version of the game, add the the following to the launch options:</span>
            <CodeRow code="%command% -provider Portal" />
            <OutsideLink href={LINKS.commandLine}>More info</OutsideLink>
          </li>
          <li>
            Then go to → Compatibility → Select the latest Proton version, or <OutsideLink href={LINKS.protonDb}>check ProtonDB</OutsideLink>
          </li>
          <li>Launch the game at least once and wait for it to download the necessary files, then you can close it again.</li>
        </Numbered>
        <Divider>Option B — Lutris</Divider>
        <Numbered>
          <li>
            Install Lutris from <OutsideLink href={LINKS.lutris}>lutris.net</OutsideLink> or your package manager.
          </li>
          <li>
            Open Lutris → add new → search <strong>Guild Wars 2</strong>, choose the wine <strong>64-bit version</strong>
          </li>
          <li>Follow the on-screen instructions to complete the installation.</li>
          <li>
            Go to Guild Wars 2 → Right click Configure → Runner options → Wine version → Select the latest Proton version, or{' '}
            <OutsideLink href={LINKS.protonDb}>check ProtonDB</OutsideLink>
          </li>
        </Numbered>
      </Step>
      <NexusStep n={2} form="unix" />
      <Step n={3} title="Install the Brenk Desktop App">
        <p>The desktop app parses logs locally and syncs them automatically. Select your distribution below.</p>
        <DistributionTabs files={files} />
        <SignInList app="brenk" />
      </Step>
    </>
  )
}

function MacTab({ files }: { files: readonly ReleaseFile[] }) {
  const dmg = files.find((f) => f.ext === 'dmg')
  return (
    <>
      <p>Follow the steps below to get started on macOS.</p>
      <Step n={1} title="Install Guild Wars 2 using CrossOver">
        <p>Use CrossOver to install and run Guild Wars 2 on macOS.</p>
        <Numbered>
          <li>
            Visit <OutsideLink href={LINKS.crossOver}>CrossOver's Guild Wars 2 page</OutsideLink> and follow the CrossOver compatibility instructions.
          </li>
          <li>Install Guild Wars 2 through CrossOver.</li>
          <li>Launch the game at least once so the Wine bottle can initialize.</li>
        </Numbered>
      </Step>
      <NexusStep n={2} form="unix" />
      <Step n={3} title="Install the Brenk Desktop App">
        <p>Download and install the Brenk desktop app. It parses logs locally and syncs automatically.</p>
        <div>
          {dmg ? (
            <a href={dmg.url} download className="btn btn-primary btn-sm" data-testid="download">
              <Icon name="download" size="sm" decorative />
              Download (.dmg)
            </a>
          ) : (
            <span className="btn btn-primary btn-sm btn-disabled" aria-label="Download (.dmg)" role="status">
              <Icon name="loading" size="sm" className="animate-spin" decorative />
            </span>
          )}
        </div>
        <SignInList app="Brenk" />
      </Step>
    </>
  )
}

const GUIDE_TABS: ReadonlyArray<{ value: GuideTab; label: string }> = [
  { value: 'windows', label: 'Windows' },
  { value: 'linux', label: 'Linux' },
  { value: 'macos', label: 'macOS' },
]

/** "/app": how to install the game, the combat logger and this application, with the release's downloads. */
export function GuidePage() {
  const [tab, setTab] = useState<GuideTab>(() => firstGuideTab(navigator.userAgent))
  const query = useQuery({
    queryKey: ['app-release', 'stable'],
    queryFn: () => fetchRelease(),
    staleTime: 600_000,
    retry: 2,
    refetchOnMount: true,
  })
  const release = query.data
  return (
    <div className="flex max-w-4xl flex-col gap-4 p-6">
      <header className="flex flex-wrap items-end justify-between gap-2">
        <div>
          <h1 className="text-2xl font-semibold">Installation Guide</h1>
          <p className="opacity-80">Set up Brenk and start tracking your Guild Wars 2 logs.</p>
        </div>
        <ReleaseLine release={release} isLoading={query.isPending} failed={query.isError} />
      </header>
      <Tabs.Root value={tab} onValueChange={(value) => setTab(value as GuideTab)} className="flex flex-col gap-4">
        <Tabs.List aria-label="Operating system" className="tabs tabs-box">
          {GUIDE_TABS.map((t) => (
            <Tabs.Trigger key={t.value} value={t.value} className={`tab ${tab === t.value ? 'tab-active' : ''}`}>
              {t.label}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <Tabs.Content value="windows" className="flex flex-col gap-3">
          <WindowsTab files={release?.windows ?? NO_FILES} />
        </Tabs.Content>
        <Tabs.Content value="linux" className="flex flex-col gap-3">
          <LinuxTab files={release?.linux ?? NO_FILES} />
        </Tabs.Content>
        <Tabs.Content value="macos" className="flex flex-col gap-3">
          <MacTab files={release?.macos ?? NO_FILES} />
        </Tabs.Content>
      </Tabs.Root>
    </div>
  )
}
