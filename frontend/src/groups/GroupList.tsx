import { useCallback, useMemo } from 'react'
import { Icon } from '../icons'
import { VirtualList } from '../ui/VirtualList'
import { useGroupsStore } from './groupsStore'
import { DEFAULT_GROUP_COLOR, type GroupSummary } from './types'

// One card (three lines, padding and border: 90 px) and the gap below it.
const CARD_HEIGHT = 98

function GroupCard({ group, current, onChoose }: { group: GroupSummary; current: boolean; onChoose: (id: number) => void }) {
  const guild = group.groupType === 'guild'
  return (
    <button
      type="button"
      data-testid="group-card"
      aria-current={current ? 'true' : undefined}
      onClick={() => onChoose(group.groupId)}
      className={`flex h-full w-full flex-col gap-1 overflow-hidden rounded-box border p-3 text-left hover:bg-base-200 ${current ? 'border-accent' : 'border-base-300'}`}
    >
      <span className="flex items-center gap-2">
        <span aria-hidden="true" className="size-3 shrink-0 rounded-full" style={{ backgroundColor: group.color || DEFAULT_GROUP_COLOR }} />
        <span className="min-w-0 flex-1 truncate font-medium">{group.name}</span>
        <span className="text-xs opacity-80">{group.minPlayers} / 10</span>
      </span>
      <span className="flex items-center gap-2 text-xs opacity-80">
        <Icon name="profile" size="xs" decorative />
        <span className="min-w-0 flex-1 truncate">{guild ? group.guildName || 'Guild' : 'Team'}</span>
        <span>{group.exclusionCount} excluded</span>
      </span>
      <span className="text-xs opacity-80">{guild ? 'Guild match' : `${group.memberCount} members`}</span>
    </button>
  )
}

const groupKey = (group: GroupSummary) => group.groupId

/** The left column: the groups matching the search, one card each. */
export function GroupList({ onNew, onImport }: { onNew: () => void; onImport: () => void }) {
  const groups = useGroupsStore((s) => s.groups)
  const searchText = useGroupsStore((s) => s.searchText)
  const setSearchText = useGroupsStore((s) => s.setSearchText)
  const currentId = useGroupsStore((s) => s.draft.groupId)
  const choose = useGroupsStore((s) => s.setSelectedGroupId)
  const needle = searchText.trim().toLowerCase()
  const shown = useMemo(() => (needle ? groups.filter((g) => g.name.toLowerCase().includes(needle)) : groups), [groups, needle])
  const card = useCallback(
    (group: GroupSummary) => <GroupCard group={group} current={group.groupId === currentId} onChoose={choose} />,
    [currentId, choose],
  )

  return (
    <section className="flex flex-col gap-3" aria-label="Group list">
      <div className="flex items-center justify-between">
        <h1 className="text-2xl font-semibold">Groups</h1>
        <div className="flex gap-2">
          <button type="button" className="btn btn-sm" onClick={onImport}>
            Import
          </button>
          <button type="button" className="btn btn-primary btn-sm" onClick={onNew}>
            New
          </button>
        </div>
      </div>
      <input
        type="search"
        className="input input-sm w-full"
        placeholder="Search groups"
        aria-label="Search groups"
        value={searchText}
        onChange={(event) => setSearchText(event.target.value)}
      />
      {shown.length === 0 ? (
        <p className="opacity-70">No groups found.</p>
      ) : (
        // Hundreds of groups: only the cards in view are in the document.
        <VirtualList
          items={shown}
          itemKey={groupKey}
          itemSize={CARD_HEIGHT}
          renderItem={card}
          className="max-h-[calc(100vh-12rem)] p-1"
          itemClassName="pb-2"
          label="Groups"
        />
      )}
    </section>
  )
}
