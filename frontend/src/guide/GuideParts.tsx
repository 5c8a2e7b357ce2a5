import type { ReactNode } from 'react'
import { openUrl } from '../bridge'
import { Icon } from '../icons'
import { toast } from '../ui/toast'
import type { ReleaseFile } from './manifest'

/** Addresses of the outside pages the guide points to. */
export const LINKS = {
  dotnet: 'https://dotnet.microsoft.com/en-us/download/dotnet/8.0',
  steam: 'https://store.steampowered.com/about/',
  commandLine: 'https://wiki.guildwars2.com/wiki/Command_line_arguments',
  protonDb: 'https://www.protondb.com/app/1284210',
  lutris: 'https://lutris.net/',
  crossOver: 'https://www.codeweavers.com/compatibility/crossover/guild-wars-2',
  nexus: 'https://raidcore.gg/Nexus',
  arcdps: 'https://www.deltaconnected.com/arcdps/',
} as const

/** A link to an outside page, opened in the system browser. */
export function OutsideLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a
      href={href}
      className="link link-primary"
      rel="noopener noreferrer"
      onClick={(event) => {
        event.preventDefault()
        openUrl(href).catch(() => window.open(href, '_blank', 'noopener,noreferrer'))
      }}
    >
      {children}
    </a>
  )
}

/** A collapsible step, open at first, titled with its round number. */
export function Step({ n, title, children }: { n: number; title: string; children: ReactNode }) {
  return (
    <details open className="rounded-box border border-base-300 bg-base-100" data-testid="guide-step">
      <summary className="flex cursor-pointer items-center gap-3 p-4 font-semibold">
        <span className="flex size-7 shrink-0 items-center justify-center rounded-full bg-primary text-sm text-primary-content">{n}</span>
        {title}
      </summary>
      <div className="flex flex-col gap-3 px-4 pb-4 text-sm">{children}</div>
    </details>
  )
}

export function Numbered({ children }: { children: ReactNode }) {
  return <ol className="flex list-decimal flex-col gap-1.5 pl-6">{children}</ol>
}

export function Divider({ children }: { children: ReactNode }) {
  return <div className="divider my-1 text-xs font-semibold">{children}</div>
}

async function copy(text: string) {
  try {
    await navigator.clipboard.writeText(text)
    toast.success('Copied to clipboard')
  } catch {
    toast.error('Failed to copy')
  }
}

/** A command line with its copy button. */
export function CodeRow({ code }: { code: string }) {
  return (
    <div className="flex items-center justify-between gap-2 rounded bg-base-200 px-3 py-1.5">
      <code className="break-all">{code}</code>
      <button type="button" className="btn btn-ghost btn-xs btn-square" aria-label="Copy to clipboard" title="Copy to clipboard" onClick={() => void copy(code)}>
        <Icon name="copy" size="sm" decorative />
      </button>
    </div>
  )
}

export function DownloadButtons({ files }: { files: readonly ReleaseFile[] }) {
  return (
    <div className="flex flex-wrap gap-2" data-testid="download-buttons">
      {files.map((file) => (
        <a key={file.url} href={file.url} download className="btn btn-primary btn-sm" data-testid="download">
          <Icon name="download" size="sm" decorative />
          {file.label}
        </a>
      ))}
    </div>
  )
}

/** The step that installs the add-on loader and the combat logger. */
export function NexusStep({ n, form }: { n: number; form: 'windows' | 'unix' }) {
  return (
    <Step n={n} title="Install Nexus & Arcdps">
      <p>
        <OutsideLink href={LINKS.nexus}>Nexus</OutsideLink> is a real-time addon engine. Providing addon support for Guild Wars 2.
      </p>
      <p>
        <OutsideLink href={LINKS.arcdps}>ArcDPS</OutsideLink> is a dps meter for Guild Wars 2 required to generate <code>.zevtc</code> log files.
      </p>
      <Numbered>
        {form === 'windows' ? (
          <>
            <li>Follow the Nexus installation instructions on their website.</li>
            <li>Launch Guild Wars 2 you should be greeted by Nexus.</li>
          </>
        ) : (
          <>
            <li>Download the Nexus d3d11.dll file from the manual installation section.</li>
            <li>Copy the d3d11.dll file into the Guild Wars 2 game folder for your Steam, Lutris, or CrossOver environment.</li>
            <li>Launch Guild Wars 2 and confirm Nexus is active.</li>
          </>
        )}
        <li>Install ArcDPS.</li>
        <li>Restart the game to enable ArcDPS.</li>
        <li>You should see the ArcDPS overlay in-game.</li>
      </Numbered>
    </Step>
  )
}
