import { useEffect, useState } from 'react'
import { invoke, messageOf, openUrl } from '../../bridge'
import { Icon } from '../../icons'
import { Dialog } from '../../ui/Dialog'
import { toast } from '../../ui/toast'
import { refreshCooldownMinutes } from '../format'
import { Section } from './controls'

export interface ApiKeyRow {
  api_key_id: string
  name: string | null
  gw2_account: string | null
  is_default: boolean
  permissions: string[]
  last_refreshed_at: string | null
  created_at: string
}

const API_KEY_PAGE = 'https://account.arena.net/applications'
const API_STATUS_PAGE = 'https://status.gw2efficiency.com/'
const REQUIRED_PERMISSIONS = ['account', 'characters', 'builds', 'progression', 'guilds']

/** A failure's own text only when it is an error object; the core's texts stay out of this section. */
function failureText(error: unknown, fallback: string): string {
  return error instanceof Error ? (messageOf(error) ?? fallback) : fallback
}

/** The list after `row` joins it: a new default takes the mark from every other row. */
export function withAddedKey(rows: ApiKeyRow[], row: ApiKeyRow): ApiKeyRow[] {
  const others = row.is_default ? rows.map((r) => ({ ...r, is_default: false })) : rows
  return [...others, row]
}

function formatDay(stamp: string | null): string {
  if (!stamp) return ''
  const date = new Date(stamp)
  if (Number.isNaN(date.getTime())) return ''
  return date.toLocaleDateString('en-UK', { year: 'numeric', month: 'short', day: 'numeric' })
}

function openOutside(url: string) {
  openUrl(url).catch(() => window.open(url, '_blank', 'noopener,noreferrer'))
}

export function ApiKeysSection() {
  const [rows, setRows] = useState<ApiKeyRow[]>([])
  const [loading, setLoading] = useState(true)
  const [field, setField] = useState('')
  const [adding, setAdding] = useState(false)
  const [refreshing, setRefreshing] = useState(false)
  const [settingDefault, setSettingDefault] = useState(false)
  const [deleteId, setDeleteId] = useState<string | null>(null)
  const [deleting, setDeleting] = useState(false)
  const [now, setNow] = useState(() => Date.now())

  useEffect(() => {
    let shown = true
    invoke<ApiKeyRow[]>('local_api_keys_get_all')
      .then((answer) => shown && setRows(Array.isArray(answer) ? answer : []))
      .catch(() => shown && toast.error('Failed to load API keys'))
      .finally(() => shown && setLoading(false))
    // The cooldown titles count down on their own.
    const timer = window.setInterval(() => setNow(Date.now()), 15_000)
    return () => {
      shown = false
      window.clearInterval(timer)
    }
  }, [])

  const add = async () => {
    const apiKey = field.trim()
    if (!apiKey) {
      toast.error('Please enter a valid API key')
      return
    }
    setAdding(true)
    try {
      const row = await invoke<ApiKeyRow>('local_api_keys_add', { apiKey })
      setRows((old) => withAddedKey(old, row))
      setField('')
      toast.success('API key added successfully!')
    } catch (error) {
      toast.error(failureText(error, 'Failed to add API key'))
    } finally {
      setAdding(false)
    }
  }

  const refresh = async (apiKeyId: string) => {
    setRefreshing(true)
    try {
      const row = await invoke<ApiKeyRow>('local_api_keys_refresh', { apiKeyId })
      setRows((old) => old.map((r) => (r.api_key_id === apiKeyId ? row : r)))
      setNow(Date.now())
      toast.success('API key refreshed successfully!')
    } catch (error) {
      toast.error(failureText(error, 'Failed to refresh API key'))
    } finally {
      setRefreshing(false)
    }
  }

  const makeDefault = async (apiKeyId: string) => {
    setSettingDefault(true)
    try {
      await invoke('local_api_keys_set_default', { apiKeyId })
      setRows((old) => old.map((r) => ({ ...r, is_default: r.api_key_id === apiKeyId })))
      toast.success('Default API key updated!')
    } catch (error) {
      toast.error(failureText(error, 'Failed to set default API key'))
    } finally {
      setSettingDefault(false)
    }
  }

  const remove = async () => {
    if (!deleteId) return
    setDeleting(true)
    try {
      await invoke('local_api_keys_delete', { apiKeyId: deleteId })
      setRows((old) => old.filter((r) => r.api_key_id !== deleteId))
      setDeleteId(null)
      toast.success('API key deleted successfully!')
    } catch (error) {
      toast.error(failureText(error, 'Failed to delete API key'))
    } finally {
      setDeleting(false)
    }
  }

  return (
    <div className="flex flex-col gap-4">
      <Section title="Add New API Key" lead="Add your GW2 API key to retrieve your leaderboard and records data.">
        <form
          className="flex gap-2"
          onSubmit={(event) => {
            event.preventDefault()
            void add()
          }}
        >
          <input
            type="password"
            autoComplete="off"
            spellCheck={false}
            aria-label="API key"
            className="input input-sm flex-1"
            placeholder="Enter your Guild Wars 2 API key"
            value={field}
            onChange={(event) => setField(event.target.value)}
          />
          <button type="submit" className="btn btn-sm btn-primary" disabled={adding || field.trim() === ''}>
            {adding ? 'Adding...' : 'Add API Key'}
          </button>
        </form>
        <p className="text-sm opacity-80">
          You can create one{' '}
          <a className="link" href={API_KEY_PAGE} onClick={(e) => (e.preventDefault(), openOutside(API_KEY_PAGE))}>
            here
          </a>
          , and you can check the API status{' '}
          <a className="link" href={API_STATUS_PAGE} onClick={(e) => (e.preventDefault(), openOutside(API_STATUS_PAGE))}>
            here
          </a>
          .
        </p>
      </Section>
      {loading ? (
        <p className="opacity-70">Loading API keys...</p>
      ) : rows.length === 0 ? (
        <div className="rounded-box border border-dashed border-base-300 p-6 text-center">
          <p className="font-semibold">No API Keys</p>
          <p className="text-sm opacity-70">Add your Guild Wars 2 API key to get started</p>
        </div>
      ) : (
        <section aria-label="Your API Keys" className="flex flex-col gap-2">
          <h2 className="text-lg font-semibold">Your API Keys</h2>
          <div className={`grid gap-3 ${rows.length > 1 ? 'lg:grid-cols-2' : ''}`}>
            {rows.map((row) => {
              const wait = refreshCooldownMinutes(row.last_refreshed_at, now)
              return (
                <article
                  key={row.api_key_id}
                  data-testid="api-key-card"
                  className={`flex flex-col gap-2 rounded-box border p-3 ${row.is_default ? 'border-primary' : 'border-base-300'}`}
                >
                  <div className="flex items-start justify-between gap-2">
                    <div className="flex flex-col">
                      <div className="flex items-center gap-2 font-semibold">
                        {row.name || 'Unnamed API Key'}
                        {row.is_default && (
                          <span className="badge badge-primary badge-sm gap-1">
                            <Icon name="star_full" size="xs" decorative />
                            Default
                          </span>
                        )}
                      </div>
                      {row.gw2_account && (
                        <span className="flex items-center gap-1 text-sm opacity-80">
                          <Icon name="profile" size="xs" decorative />
                          {row.gw2_account}
                        </span>
                      )}
                    </div>
                    <div className="flex gap-1">
                      <button
                        type="button"
                        className="btn btn-ghost btn-xs"
                        title={wait > 0 ? `Refresh available in ${wait}m` : 'Refresh API key data'}
                        aria-label={wait > 0 ? `Refresh available in ${wait}m` : 'Refresh API key data'}
                        disabled={wait > 0 || refreshing}
                        onClick={() => void refresh(row.api_key_id)}
                      >
                        <Icon name="refresh" size="sm" decorative />
                      </button>
                      {!row.is_default && (
                        <button
                          type="button"
                          className="btn btn-ghost btn-xs"
                          title="Set as default API key"
                          aria-label="Set as default API key"
                          disabled={settingDefault}
                          onClick={() => void makeDefault(row.api_key_id)}
                        >
                          <Icon name="star_empty" size="sm" decorative />
                        </button>
                      )}
                      <button
                        type="button"
                        className="btn btn-ghost btn-xs text-error"
                        title="Delete API key"
                        aria-label="Delete API key"
                        disabled={deleting}
                        onClick={() => setDeleteId(row.api_key_id)}
                      >
                        <Icon name="delete" size="sm" decorative />
                      </button>
                    </div>
                  </div>
                  <label className="flex flex-col gap-1 text-sm">
                    <span className="opacity-70">API Key</span>
                    <input type="password" readOnly className="input input-sm" value={row.api_key_id} autoComplete="off" />
                  </label>
                  <div className="text-sm">
                    <div className="opacity-70">Permissions</div>
                    <div>{row.permissions?.length ? row.permissions.join(', ') : 'No permissions granted'}</div>
                  </div>
                  <div className="flex gap-4 text-sm">
                    <div>
                      <div className="opacity-70">Added</div>
                      <div>{formatDay(row.created_at)}</div>
                    </div>
                    {row.last_refreshed_at && (
                      <div>
                        <div className="opacity-70">Last Refreshed</div>
                        <div>{formatDay(row.last_refreshed_at)}</div>
                      </div>
                    )}
                  </div>
                </article>
              )
            })}
          </div>
        </section>
      )}
      <div role="note" className="rounded-box border border-info/40 bg-info/10 p-4 text-sm">
        <h3 className="font-semibold">About API Keys</h3>
        <ul className="list-disc pl-5">
          <li>API keys are stored locally and used to sync logs and fetch your personal leaderboard times</li>
          <li>Your default API key is used for desktop sync and leaderboard lookups</li>
          <li>Keys can be refreshed every 5 minutes to update permissions and account info</li>
        </ul>
        <p className="mt-2">Your API key must have the following permissions enabled:</p>
        <ul className="list-disc pl-5 italic">
          {REQUIRED_PERMISSIONS.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      </div>
      <Dialog
        open={deleteId !== null}
        onOpenChange={(open) => !deleting && !open && setDeleteId(null)}
        title="Delete API Key"
        description="Are you sure you want to delete this API key? This action cannot be undone."
        footer={
          <>
            <button type="button" className="btn btn-sm" disabled={deleting} onClick={() => setDeleteId(null)}>
              Cancel
            </button>
            <button type="button" className="btn btn-sm btn-error" disabled={deleting} onClick={() => void remove()}>
              {deleting ? 'Deleting…' : 'Delete'}
            </button>
          </>
        }
      />
    </div>
  )
}
