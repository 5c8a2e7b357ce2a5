import { useId, useState } from 'react'
import { useGroupsStore } from './groupsStore'

/** The team's member field: account suggestions from the library as the user types, Enter adds. */
export function MemberField() {
  const memberInput = useGroupsStore((s) => s.memberInput)
  const setMemberInput = useGroupsStore((s) => s.setMemberInput)
  const options = useGroupsStore((s) => s.playerOptions)
  const searching = useGroupsStore((s) => s.isSearchingPlayers)
  const searched = useGroupsStore((s) => s.searchedPlayerQuery)
  const addGroupMember = useGroupsStore((s) => s.addGroupMember)
  const [open, setOpen] = useState(false)
  const [active, setActive] = useState(-1)
  const listId = useId()
  const query = memberInput.trim()
  const nothingFound = !searching && searched === query && query !== '' && options.length === 0
  const showList = open && query !== '' && (searching || options.length > 0 || nothingFound)

  const choose = (value: string) => {
    setMemberInput(value)
    setOpen(false)
    setActive(-1)
  }

  return (
    <div className="flex gap-2">
      <div className="relative flex-1">
        <input
          type="text"
          className="input input-sm w-full"
          placeholder="Player.1234"
          aria-label="Member account name"
          role="combobox"
          aria-expanded={showList}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={showList && active >= 0 ? `${listId}-${active}` : undefined}
          value={memberInput}
          onChange={(event) => {
            setMemberInput(event.target.value)
            setOpen(true)
            setActive(-1)
          }}
          onFocus={() => setOpen(true)}
          onBlur={() => setTimeout(() => setOpen(false), 150)}
          onKeyDown={(event) => {
            if (event.key === 'ArrowDown' && showList && options.length > 0) setActive((i) => Math.min(i + 1, options.length - 1))
            else if (event.key === 'ArrowUp' && showList) setActive((i) => Math.max(i - 1, -1))
            else if (event.key === 'Escape' && showList) setOpen(false)
            else if (event.key === 'Enter') {
              if (showList && active >= 0 && options[active]) choose(options[active].value)
              else void addGroupMember()
            } else return
            event.preventDefault()
          }}
        />
        {showList && (
          <ul id={listId} role="listbox" aria-label="Player suggestions" className="menu absolute z-30 mt-1 max-h-64 w-full flex-nowrap overflow-auto rounded-box border border-base-300 bg-base-100 shadow">
            {searching && <li className="p-2 text-sm opacity-70">Searching players…</li>}
            {nothingFound && <li className="p-2 text-sm opacity-70">No players found.</li>}
            {options.map((option, index) => (
                <li key={option.value} id={`${listId}-${index}`} role="option" aria-selected={index === active}>
                  <button type="button" tabIndex={-1} className={index === active ? 'menu-active' : ''} onMouseDown={(e) => e.preventDefault()} onClick={() => choose(option.value)}>
                    {option.label}
                  </button>
                </li>
            ))}
          </ul>
        )}
      </div>
      <button type="button" className="btn btn-sm" onClick={() => void addGroupMember()}>
        Add Member
      </button>
    </div>
  )
}
