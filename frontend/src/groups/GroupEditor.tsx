import { PickOne } from '../filters/controls'
import { Icon } from '../icons'
import { ColorPicker } from '../tags/ColorPicker'
import { exclusionLabel } from './exclusions'
import { useGroupsStore } from './groupsStore'
import { MemberField } from './MemberField'

function Field({ label, htmlFor, children }: { label: string; htmlFor?: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <label className="text-sm font-medium" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
    </div>
  )
}

/** The minimum-players field: a whole number from 1 to 10, an empty field counting as 1. */
function minPlayersOf(text: string): number {
  if (text.trim() === '') return 1
  const value = Math.trunc(Number(text))
  if (!Number.isFinite(value)) return 1
  return Math.min(10, Math.max(1, value))
}

function Members() {
  const members = useGroupsStore((s) => s.draft.members)
  const remove = useGroupsStore((s) => s.removeGroupMember)
  return (
    <section className="flex flex-col gap-2" aria-label="Team">
      <div className="flex items-baseline justify-between gap-2">
        <div>
          <h3 className="font-semibold">Team</h3>
          <p className="text-sm opacity-75">Manual GW2 account names used for matching.</p>
        </div>
        <span className="text-sm opacity-80">{members.length} members</span>
      </div>
      <MemberField />
      {members.length === 0 ? (
        <p className="text-sm opacity-70">No members yet.</p>
      ) : (
        <ul className="flex flex-col gap-1" aria-label="Members">
          {members.map((name, index) => (
            <li key={`${name}-${index}`} className="flex items-center justify-between gap-2 rounded-box bg-base-200 px-3 py-1">
              <span className="truncate">{name}</span>
              <button type="button" className="btn btn-ghost btn-xs" aria-label={`Remove ${name}`} onClick={() => void remove(name)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  )
}

function Exclusions() {
  const exclusions = useGroupsStore((s) => s.draft.exclusions)
  const open = useGroupsStore((s) => s.openExclusions)
  return (
    <section className="flex flex-col gap-2" aria-label="Boss Exclusions">
      <div className="flex items-center justify-between gap-2">
        <div>
          <h3 className="font-semibold">Boss Exclusions</h3>
          <p className="text-sm opacity-75">Skip uploads when this group matches on selected encounters.</p>
        </div>
        <button type="button" className="btn btn-sm" onClick={open}>
          Manage Exclusions
        </button>
      </div>
      {exclusions.length === 0 ? (
        <p className="text-sm opacity-70">No exclusions configured.</p>
      ) : (
        <ul className="flex flex-wrap gap-1" aria-label="Excluded encounters" data-testid="exclusion-chips">
          {exclusions.map((id) => (
            <li key={id} className="badge badge-outline">
              {exclusionLabel(id)}
            </li>
          ))}
        </ul>
      )}
    </section>
  )
}

/** The right column: the draft's fields, its members or guild, and its exclusions. */
export function GroupEditor() {
  const draft = useGroupsStore((s) => s.draft)
  const isSaving = useGroupsStore((s) => s.isSaving)
  const guildOptions = useGroupsStore((s) => s.guildOptions)
  const updateDraft = useGroupsStore((s) => s.updateDraft)
  const setDraftType = useGroupsStore((s) => s.setDraftType)
  const saveDraft = useGroupsStore((s) => s.saveDraft)
  const deleteGroup = useGroupsStore((s) => s.deleteGroup)
  const exportCurrentGroup = useGroupsStore((s) => s.exportCurrentGroup)
  const saved = draft.groupId !== undefined
  const isGuild = draft.guildId !== null
  const title = saved ? draft.name || 'Edit Group' : 'New Group'

  return (
    <section className="flex flex-col gap-4 rounded-box border border-base-300 p-4" aria-label="Group editor">
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div>
          <h2 className="text-xl font-semibold">{title}</h2>
          <p className="text-sm opacity-75">Control matching thresholds, members, and upload exclusions.</p>
        </div>
        <div className="flex gap-2">
          {saved && (
            <>
              <button type="button" className="btn btn-sm btn-error btn-outline" onClick={() => void deleteGroup()}>
                <Icon name="delete" size="sm" decorative />
                Delete
              </button>
              <button type="button" className="btn btn-sm" onClick={() => void exportCurrentGroup()}>
                <Icon name="export" size="sm" decorative />
                Export
              </button>
            </>
          )}
          <button type="button" className="btn btn-primary btn-sm" disabled={isSaving} onClick={() => void saveDraft()}>
            {isSaving ? <Icon name="loading" size="sm" className="animate-spin" decorative /> : <Icon name="floppy_disk" size="sm" decorative />}
            Save
          </button>
        </div>
      </div>

      <div className="grid gap-4 md:grid-cols-2">
        <Field label="Name" htmlFor="group-name">
          <input id="group-name" className="input input-sm w-full" value={draft.name} onChange={(e) => updateDraft({ name: e.target.value })} />
        </Field>
        <Field label="Minimum Players" htmlFor="group-min-players">
          <input
            id="group-min-players"
            type="number"
            min={1}
            max={10}
            step={1}
            className="input input-sm w-full"
            aria-describedby="group-min-players-help"
            value={draft.minPlayers}
            onChange={(e) => updateDraft({ minPlayers: minPlayersOf(e.target.value) })}
          />
          <span id="group-min-players-help" className="text-xs opacity-75">
            Requires at least {draft.minPlayers} of 10 players.
          </span>
        </Field>
      </div>
      <Field label="Description" htmlFor="group-description">
        <textarea id="group-description" className="textarea w-full" rows={3} value={draft.description} onChange={(e) => updateDraft({ description: e.target.value })} />
      </Field>
      <div className="flex flex-col gap-1">
        <span className="text-sm font-medium" id="group-type-label">
          Type
        </span>
        <div className="join" role="group" aria-labelledby="group-type-label">
          <button type="button" className={`btn btn-sm join-item ${isGuild ? '' : 'btn-active btn-accent'}`} aria-pressed={!isGuild} onClick={() => setDraftType('roster')}>
            Team
          </button>
          <button type="button" className={`btn btn-sm join-item ${isGuild ? 'btn-active btn-accent' : ''}`} aria-pressed={isGuild} onClick={() => setDraftType('guild')}>
            Guild
          </button>
        </div>
      </div>
      <div className="flex flex-col gap-1">
        <span className="text-sm font-medium">Color</span>
        <ColorPicker value={draft.color} onChange={(color) => updateDraft({ color })} />
      </div>

      {isGuild ? (
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium">Guild</span>
          <div className="flex gap-2">
            <div className="flex-1">
              <PickOne label="Guild" placeholder="Select a guild" options={guildOptions} value={draft.guildId || undefined} onChange={(guildId) => updateDraft({ guildId })} searchable />
            </div>
            {draft.guildId ? (
              <button type="button" className="btn btn-ghost btn-sm" aria-label="Clear guild" onClick={() => updateDraft({ guildId: '' })}>
                <Icon name="close" size="sm" decorative />
              </button>
            ) : null}
          </div>
        </div>
      ) : (
        <Members />
      )}
      <Exclusions />
    </section>
  )
}
