import { useId, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react'
import { Popover } from 'radix-ui'
import { Icon } from '../icons'

export interface Option {
  label: string
  value: string
  icon?: ReactNode
  /** A chip colour (CSS colour). */
  color?: string
}

/**
 * Suggestions that change while the page around them stays (a list growing
 * page by page). The search box alone reads them, and only while its text
 * is not blank, so a new page redraws neither the filter bar nor the box.
 * `subscribe` and `get` are kept functions.
 */
export interface SuggestionSource {
  subscribe: (listener: () => void) => () => void
  get: () => Option[]
}

const NO_OPTIONS: Option[] = []
const noSubscription = () => () => {}
const noOptions = () => NO_OPTIONS

/** The search box: an autocomplete over `suggestions` when given, else a plain text input. */
export function SearchBox({ value, onChange, suggestions }: { value: string; onChange: (value: string) => void; suggestions?: SuggestionSource }) {
  const [open, setOpen] = useState(false)
  const [active, setActive] = useState(0)
  const listId = useId()
  const needle = value.trim().toLowerCase()
  const reading = suggestions && needle ? suggestions : null
  const options = useSyncExternalStore(reading?.subscribe ?? noSubscription, reading?.get ?? noOptions)
  const matches = useMemo(
    () => (needle ? options.filter((s) => s.label.toLowerCase().includes(needle)).slice(0, 50) : []),
    [options, needle],
  )
  const showList = !!suggestions && open && needle.length > 0
  const choose = (option: Option) => {
    onChange(option.value)
    setOpen(false)
  }
  return (
    <div className="relative">
      <label className="input input-sm flex w-full items-center gap-2">
        <Icon name="search" size="sm" className="opacity-60" decorative />
        <input
          type="text"
          className="grow"
          placeholder="Search..."
          aria-label="Search"
          value={value}
          role={suggestions ? 'combobox' : undefined}
          aria-expanded={suggestions ? showList : undefined}
          aria-controls={suggestions ? listId : undefined}
          aria-autocomplete={suggestions ? 'list' : undefined}
          onChange={(event) => {
            onChange(event.target.value)
            setOpen(true)
            setActive(0)
          }}
          onFocus={() => setOpen(true)}
          onBlur={() => setTimeout(() => setOpen(false), 150)}
          onKeyDown={(event) => {
            if (!showList) return
            if (event.key === 'ArrowDown') setActive((i) => Math.min(i + 1, matches.length - 1))
            else if (event.key === 'ArrowUp') setActive((i) => Math.max(i - 1, 0))
            else if (event.key === 'Enter' && matches[active]) choose(matches[active])
            else if (event.key === 'Escape') setOpen(false)
            else return
            event.preventDefault()
          }}
        />
        {value && (
          <button type="button" className="btn btn-ghost btn-xs btn-circle" aria-label="Clear search" onClick={() => onChange('')}>
            <Icon name="close" size="xs" decorative />
          </button>
        )}
      </label>
      {showList && (
        <ul id={listId} role="listbox" aria-label="Suggestions" className="menu absolute z-30 mt-1 max-h-64 w-full flex-nowrap overflow-auto rounded-box border border-base-300 bg-base-100 shadow">
          {matches.length === 0 ? (
            <li className="p-2 text-sm opacity-70">No results found.</li>
          ) : (
            matches.map((option, index) => (
              <li key={option.value} role="option" aria-selected={index === active}>
                <button type="button" className={index === active ? 'menu-active' : ''} onMouseDown={(e) => e.preventDefault()} onClick={() => choose(option)}>
                  {option.label}
                </button>
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  )
}

/** A list in a pop-up to choose one value from, with an optional search box. */
export function PickOne({ label, placeholder, options, value, onChange, searchable }: {
  label: string
  placeholder: string
  options: Option[]
  value: string | undefined
  onChange: (value: string) => void
  searchable?: boolean
}) {
  const [open, setOpen] = useState(false)
  const [search, setSearch] = useState('')
  const chosen = options.find((o) => o.value === value)
  const shown = searchable && search ? options.filter((o) => o.label.toLowerCase().includes(search.toLowerCase())) : options
  return (
    <Popover.Root open={open} onOpenChange={(next) => { setOpen(next); if (!next) setSearch('') }}>
      <Popover.Trigger asChild>
        <button type="button" className="btn btn-sm w-full justify-between font-normal" aria-label={label}>
          <span className="flex min-w-0 items-center gap-2 truncate">
            {chosen ? (<>{chosen.icon}{chosen.label}</>) : <span className="opacity-60">{placeholder}</span>}
          </span>
          <Icon name="angle_down" size="xs" decorative />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="start" sideOffset={4} className="z-40 w-64 rounded-box border border-base-300 bg-base-100 p-2 shadow-lg">
          {searchable && (
            <input type="text" className="input input-sm mb-2 w-full" placeholder={placeholder} aria-label={placeholder} value={search} onChange={(e) => setSearch(e.target.value)} />
          )}
          <ul role="listbox" aria-label={label} className="menu max-h-72 w-full flex-nowrap overflow-auto p-0">
            {shown.map((option) => (
              <li key={option.value} role="option" aria-selected={option.value === value}>
                <button type="button" className={option.value === value ? 'menu-active' : ''} onClick={() => { onChange(option.value); setOpen(false) }}>
                  {option.icon}
                  {option.label}
                </button>
              </li>
            ))}
          </ul>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  )
}

const chipStyle = (o: Option) => (o.color ? { backgroundColor: o.color, color: '#111827' } : undefined)

/** A multi-select: chips of the chosen values on a button, checkboxes in a pop-up. */
export function PickMany({ label, placeholder, options, values, onChange }: {
  label: string
  placeholder: string
  options: Option[]
  values: string[]
  onChange: (values: string[]) => void
}) {
  const chosen = options.filter((o) => values.includes(o.value))
  const toggle = (value: string) => onChange(values.includes(value) ? values.filter((v) => v !== value) : [...values, value])
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button type="button" className="btn btn-sm h-auto min-h-8 w-full justify-between font-normal" aria-label={label}>
          <span className="flex min-w-0 flex-wrap items-center gap-1">
            {chosen.length === 0 ? (
              <span className="opacity-60">{placeholder}</span>
            ) : (
              chosen.map((o) => (
                <span key={o.value} className="badge badge-sm badge-neutral border-0" style={chipStyle(o)}>
                  {o.label}
                </span>
              ))
            )}
          </span>
          <Icon name="angle_down" size="xs" decorative />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="start" sideOffset={4} className="z-40 w-64 rounded-box border border-base-300 bg-base-100 p-2 shadow-lg">
          {options.length === 0 ? (
            <p className="p-2 text-sm opacity-70">No options</p>
          ) : (
            <ul className="max-h-72 overflow-auto">
              {options.map((o) => (
                <li key={o.value}>
                  <label className="flex cursor-pointer items-center gap-2 rounded px-2 py-1 hover:bg-base-200">
                    <input type="checkbox" className="checkbox checkbox-sm" checked={values.includes(o.value)} onChange={() => toggle(o.value)} />
                    <span className="badge badge-sm badge-neutral border-0" style={chipStyle(o)}>{o.label}</span>
                  </label>
                </li>
              ))}
            </ul>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  )
}
