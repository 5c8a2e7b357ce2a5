import { openUrl } from '../../bridge'
import { CHANGELOG } from '../../changelog/changelog'
import { Icon } from '../../icons'

export function ChangelogList() {
  return (
    <div className="flex flex-col gap-3">
      {CHANGELOG.map((entry) => (
        <article key={entry.version} className="rounded-box border border-base-300 p-4">
          <div className="text-xs uppercase tracking-wide opacity-70">{entry.label}</div>
          <h2 className="text-lg font-semibold">
            <span className="text-primary">{entry.version}</span>
            {entry.date ? ` - ${entry.date}` : ''}
          </h2>
          {entry.description && <p>{entry.description}</p>}
          {entry.features?.length ? (
            <>
              <h3 className="mt-2 font-semibold">Features</h3>
              <ul className="list-disc pl-5">
                {entry.features.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </>
          ) : null}
          {entry.fixes?.length ? (
            <>
              <h3 className="mt-2 font-semibold">Fixed issues</h3>
              <ul className="list-disc pl-5">
                {entry.fixes.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </>
          ) : null}
        </article>
      ))}
    </div>
  )
}

const CREDITS: Array<{ title: string; description: string; url?: string }> = [
  { title: 'Elite Insights', description: 'The combat log parser', url: 'https://github.com/baaron4/GW2-Elite-Insights-Parser' },
  { title: 'arcdps', description: 'The dps meter', url: 'https://www.deltaconnected.com/arcdps/' },
  { title: 'Guild Wars 2', description: 'The game', url: 'https://www.guildwars2.com/' },
  { title: 'dps.report', description: 'Hosting of uploaded reports', url: 'https://dps.report/' },
  { title: 'GW2 Wingman', description: 'Patch eras and leaderboards', url: 'https://gw2wingman.nevermindcreations.de/' },
  { title: 'Testers', description: 'Everyone who tried early builds and reported faults' },
]

function openOutside(url: string) {
  openUrl(url).catch(() => window.open(url, '_blank', 'noopener,noreferrer'))
}

export function Acknowledgements() {
  return (
    <div className="flex flex-col gap-4">
      <h2 className="text-center text-lg font-semibold">Brenk wouldn't be possible without the work of these projects and people</h2>
      <div className="divider">
        <Icon name="mascot_heart" size="lg" decorative />
      </div>
      <div className="grid gap-3 md:grid-cols-3">
        {CREDITS.map((credit) => (
          <div key={credit.title} className="rounded-box border border-base-300 p-3">
            {credit.url ? (
              <a
                className="link font-semibold"
                href={credit.url}
                onClick={(event) => {
                  event.preventDefault()
                  openOutside(credit.url!)
                }}
              >
                {credit.title} ↗
              </a>
            ) : (
              <div className="font-semibold">{credit.title}</div>
            )}
            <div className="text-sm opacity-70">{credit.description}</div>
          </div>
        ))}
      </div>
    </div>
  )
}
