export interface ChangelogEntry {
  version: string
  label: string
  /** day/month/year, two, two and four digits. */
  date?: string
  description?: string
  features?: string[]
  fixes?: string[]
}

/** The release history, newest first. */
export const CHANGELOG: ChangelogEntry[] = [
  {
    version: '0.4.3',
    label: 'beta',
    date: '12/05/2026',
    description: 'A new look for the window and faster lists.',
    features: [
      'Sidebar with the live state of background work',
      'Command palette (Ctrl+K) for every page',
      'Tags with activation by duration or end time',
    ],
    fixes: ['Report viewer keeps focus after the window loses it'],
  },
  { version: '0.4.2', label: 'beta', date: '20/04/2026', fixes: ['Large libraries scroll without stutter'] },
  {
    version: '0.4.1',
    label: 'beta',
    date: '02/04/2026',
    features: ['Light theme'],
    fixes: ['Guild names resolve after a restart'],
  },
  {
    version: '0.4.0',
    label: 'beta',
    date: '15/03/2026',
    description: 'Groups of players and guilds.',
    features: ['Roster and guild groups with boss exclusions', 'Group export and import'],
  },
  { version: '0.3.4', label: 'beta', date: '27/02/2026', fixes: ['Uploads wait out the service rate limit'] },
  { version: '0.3.3', label: 'beta', date: '09/02/2026', features: ['Patch eras synchronised from Wingman'] },
  { version: '0.3.2', label: 'beta', date: '21/01/2026', fixes: ['Failed logs can be reset from the settings'] },
  {
    version: '0.3.1',
    label: 'beta',
    date: '05/01/2026',
    features: ['News feeds of the game'],
  },
  {
    version: '0.3.0',
    label: 'alpha',
    date: '10/12/2025',
    description: 'Summaries of players, guilds and encounters.',
    features: ['Player, guild and encounter pages'],
  },
  { version: '0.2.8', label: 'alpha', date: '18/11/2025', fixes: ['The parser is rebuilt when its release changes'] },
  { version: '0.2.7', label: 'alpha', date: '30/10/2025', features: ['Automatic upload to dps.report'] },
  {
    version: '0.2.6',
    label: 'alpha',
    date: '12/10/2025',
    description: 'First public build.',
    features: ['Log discovery, parsing and the log list'],
  },
]

export function changelogEntry(version: string | null): ChangelogEntry | undefined {
  return version ? CHANGELOG.find((entry) => entry.version === version) : undefined
}
