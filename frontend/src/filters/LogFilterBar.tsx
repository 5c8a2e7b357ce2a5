import { memo, useEffect, useMemo, useState } from 'react'
import { Collapsible, Popover } from 'radix-ui'
import { DayPicker, type DateRange } from 'react-day-picker'
import 'react-day-picker/style.css'
import { MODES, PROFESSIONS } from '../game'
import { Icon } from '../icons'
import { useLogsStore } from '../logs/logsStore'
import { usePatchEras } from '../patches/patches'
import { useTagsStore } from '../tags/tagsStore'
import { BossFilterDialog } from './BossFilterDialog'
import { PickMany, PickOne, SearchBox, type Option, type SuggestionSource } from './controls'
import { DATE_PRESETS, dateModeChange, datePick, parseDay, presetRange, selectedModes } from './dates'
import { useFiltersStore, type DateMode, type LogFilters, type ResultFilter } from './filtersStore'

export const LOG_STATUS_OPTIONS: Option[] = [
  { label: 'Discovered', value: 'discovered' },
  { label: 'Processing', value: 'processing' },
  { label: 'Parsed', value: 'parsed' },
  { label: 'Upload Queued', value: 'upload_queued' },
  { label: 'Uploaded', value: 'uploaded' },
  { label: 'Failed', value: 'failed' },
]

const MODE_ORDER: Array<'em' | 'nm' | 'cm' | 'lm' | 'qp'> = ['nm', 'cm', 'lm', 'em', 'qp']
const ALL = '__all__'

function DateFilter({ filters, update }: { filters: LogFilters; update: (changes: Partial<LogFilters>) => void }) {
  const mode: DateMode = filters.dateMode ?? 'range'
  const from = parseDay(filters.dateFrom) ?? undefined
  const to = parseDay(filters.dateTo) ?? undefined
  const days = (filters.dates ?? []).map(parseDay).filter((d): d is Date => d !== null)
  const summary =
    mode === 'multiple'
      ? filters.dates?.length ? `${filters.dates.length} days` : null
      : mode === 'single'
        ? filters.dateFrom ?? null
        : filters.dateFrom || filters.dateTo ? `${filters.dateFrom ?? '…'} – ${filters.dateTo ?? '…'}` : null
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button type="button" className="btn btn-sm min-w-0 flex-1 justify-start font-normal" aria-label="Date filter">
          <Icon name="calendar" size="sm" decorative />
          <span className={`truncate ${summary ? '' : 'opacity-60'}`}>{summary ?? 'Pick dates'}</span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="start" sideOffset={4} className="z-40 rounded-box border border-base-300 bg-base-100 p-3 shadow-lg">
          <div className="join mb-2" role="group" aria-label="Date mode">
            {(['single', 'range', 'multiple'] as const).map((m) => (
              <button key={m} type="button" aria-pressed={mode === m} className={`btn btn-xs join-item ${mode === m ? 'btn-primary' : ''}`} onClick={() => update(dateModeChange(m))}>
                {m === 'single' ? 'Single' : m === 'range' ? 'Range' : 'Multiple'}
              </button>
            ))}
          </div>
          {mode === 'multiple' ? (
            <DayPicker mode="multiple" selected={days} onSelect={(picked) => update(datePick('multiple', { multiple: picked ?? [] }))} />
          ) : mode === 'single' ? (
            <DayPicker mode="single" selected={from} onSelect={(picked) => update(datePick('single', { single: picked }))} />
          ) : (
            <DayPicker mode="range" selected={{ from, to } as DateRange} onSelect={(picked) => update(datePick('range', { range: picked ?? {} }))} />
          )}
          <div className="mt-2 flex gap-1">
            {DATE_PRESETS.map((preset) => (
              <button key={preset.days} type="button" className="btn btn-xs btn-outline" onClick={() => update(presetRange(preset.days))}>
                {preset.label}
              </button>
            ))}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  )
}

function GroupFilter({ values, onChange }: { values: string[]; onChange: (values: string[]) => void }) {
  const groups = useLogsStore((s) => s.availableGroups)
  const load = useLogsStore((s) => s.loadAvailableGroups)
  useEffect(() => {
    void load()
  }, [load])
  const options = useMemo<Option[]>(
    () => groups.map((g) => ({ label: g.groupType === 'guild' && g.guildName ? g.guildName : g.name, value: String(g.groupId) })),
    [groups],
  )
  return <PickMany label="Groups" placeholder="Filter groups" options={options} values={values} onChange={onChange} />
}

/**
 * The shared filter bar of the log pages, writing the filter record;
 * `suggestions` turns the search box into an autocomplete. Kept from drawing
 * again when only the page around it changed (a list page arriving).
 */
export const LogFilterBar = memo(function LogFilterBar({ suggestions }: { suggestions?: SuggestionSource }) {
  const filters = useFiltersStore((s) => s.filters)
  const update = useFiltersStore((s) => s.updateFilters)
  const clear = useFiltersStore((s) => s.clearFilters)
  const tags = useTagsStore((s) => s.tags)
  const patches = usePatchEras()
  const [bossOpen, setBossOpen] = useState(false)
  const [open, setOpen] = useState(true)

  const professionOptions = useMemo<Option[]>(
    () => [
      { label: 'All Professions', value: ALL },
      ...PROFESSIONS.map((p) => ({ label: p.label, value: p.slug, icon: <Icon name={p.icon} size="sm" decorative /> })),
    ],
    [],
  )
  const tagOptions = useMemo<Option[]>(
    () => [
      { label: 'All tags', value: ALL, icon: <Icon name="star" size="sm" decorative /> },
      ...tags.map((t) => ({ label: t.name, value: t.tagId, icon: <span style={{ color: t.color }}><Icon name={t.icon || 'star'} size="sm" decorative /></span> })),
    ],
    [tags],
  )
  const modeOptions = useMemo<Option[]>(
    () => MODE_ORDER.map((value) => MODES.find((m) => m.value === value)!).map((m) => ({ label: m.acronym, value: m.value, color: `var(--color-${m.value})` })),
    [],
  )
  const bosses = filters.bosses ?? []
  const result = filters.result ?? []
  const toggleResult = (value: ResultFilter) => {
    const next = result.includes(value) ? result.filter((r) => r !== value) : [...result, value]
    update({ result: next.length > 0 ? next : undefined })
  }

  return (
    <Collapsible.Root open={open} onOpenChange={setOpen} className="rounded-box border border-base-300 bg-base-200/40">
      <Collapsible.Trigger className="flex w-full items-center justify-between px-3 py-2 font-semibold">
        <span className="flex items-center gap-2"><Icon name="filter" size="sm" decorative />Filters</span>
        <Icon name="angle_down" size="sm" className={open ? 'rotate-180' : ''} decorative />
      </Collapsible.Trigger>
      <Collapsible.Content>
        <div className="grid grid-cols-2 gap-2 px-3 pb-3 lg:grid-cols-3 2xl:grid-cols-4" data-testid="log-filter-bar">
          <SearchBox value={filters.query ?? ''} onChange={(q) => update({ query: q === '' ? undefined : q })} suggestions={suggestions} />
          <div className="flex gap-2">
            <DateFilter filters={filters} update={update} />
            <button type="button" className="btn btn-sm relative" title="Encounter filter" aria-label="Encounter filter" onClick={() => setBossOpen(true)}>
              <Icon name="encounter" size="sm" decorative />
              {bosses.length > 0 && <span className="badge badge-primary badge-xs absolute -top-2 -right-2">{bosses.length}</span>}
            </button>
          </div>
          <PickMany
            label="Difficulty"
            placeholder="Difficulty…"
            options={modeOptions}
            values={selectedModes(filters.modes)}
            onChange={(values) => update({ modes: values.length > 0 ? values.join(',') : undefined })}
          />
          <PickOne
            label="Profession"
            placeholder="Choose profession..."
            searchable
            options={professionOptions}
            value={filters.profession}
            onChange={(v) => update({ profession: v === ALL ? undefined : v })}
          />
          <select
            className="select select-sm w-full"
            aria-label="Patch"
            value={filters.patch === undefined ? '' : String(filters.patch)}
            onChange={(e) => update({ patch: e.target.value === '' ? undefined : Number(e.target.value) })}
          >
            <option value="">All time</option>
            {patches.map((p) => (
              <option key={p.patchId} value={String(p.patchId)}>{p.name}</option>
            ))}
          </select>
          <div className="flex gap-2" role="group" aria-label="Result">
            <button type="button" aria-label="Success" aria-pressed={result.includes('success')} className={`btn btn-sm btn-success flex-1 ${result.includes('success') ? '' : 'btn-outline'}`} onClick={() => toggleResult('success')}>
              <Icon name="checkmark" size="sm" decorative />Successes
            </button>
            <button type="button" aria-label="Fail" aria-pressed={result.includes('fail')} className={`btn btn-sm btn-error flex-1 ${result.includes('fail') ? '' : 'btn-outline'}`} onClick={() => toggleResult('fail')}>
              <Icon name="close" size="sm" decorative />Fails
            </button>
          </div>
          <select className="select select-sm w-full" aria-label="Log status" value={filters.status ?? ''} onChange={(e) => update({ status: e.target.value || undefined })}>
            <option value="">All log statuses</option>
            {LOG_STATUS_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>{o.label}</option>
            ))}
          </select>
          <PickOne label="Tag" placeholder="Filter tags" options={tagOptions} value={filters.tag} onChange={(v) => update({ tag: v === ALL ? undefined : v })} />
          <GroupFilter values={filters.groups ?? []} onChange={(values) => update({ groups: values.length > 0 ? values : undefined })} />
          <button type="button" className="btn btn-sm btn-outline" onClick={clear}>Clear Filters</button>
        </div>
      </Collapsible.Content>
      <BossFilterDialog
        open={bossOpen}
        onOpenChange={setBossOpen}
        title="Filter Bosses"
        description="Select bosses to filter the log table."
        initialSelection={bosses}
        onApply={(selection) => update({ bosses: selection.length > 0 ? selection : undefined })}
      />
    </Collapsible.Root>
  )
})
