import { useEffect, useMemo, useState } from 'react'
import { Collapsible } from 'radix-ui'
import type { Encounter } from '../game'
import { Icon } from '../icons'
import { Dialog } from '../ui/Dialog'
import { bossSections, countSelected, setAll, type BossCategory } from './bossGroups'

export interface BossFilterDialogProps {
  /** Encounter ids as text. */
  initialSelection: string[]
  onApply: (selection: string[]) => void
  title: string
  description: string
  applyLabel?: string
  open: boolean
  onOpenChange: (open: boolean) => void
}

type Toggle = (bosses: readonly Encounter[], on: boolean) => void

function GroupBox({ label, bosses, selected, onToggle }: { label: string; bosses: readonly Encounter[]; selected: Set<string>; onToggle: Toggle }) {
  const { selected: n, total } = countSelected(bosses, selected)
  return (
    <input
      type="checkbox"
      className="checkbox checkbox-sm"
      aria-label={label}
      checked={total > 0 && n === total}
      ref={(el) => {
        if (el) el.indeterminate = n > 0 && n < total
      }}
      onChange={() => onToggle(bosses, n !== total)}
    />
  )
}

function BossRow({ boss, selected, onToggle }: { boss: Encounter; selected: Set<string>; onToggle: Toggle }) {
  const on = selected.has(String(boss.logId))
  return (
    <div className="flex items-center gap-2 py-0.5">
      <input type="checkbox" className="checkbox checkbox-xs" aria-label={boss.name} checked={on} onChange={() => onToggle([boss], !on)} />
      <button type="button" tabIndex={-1} className="truncate text-left text-sm" onClick={() => onToggle([boss], !on)}>
        {boss.name}
      </button>
      {(['NM', 'CM', 'LM'] as const).filter((flag) => boss[flag]).map((flag) => (
        <span key={flag} className={`badge badge-xs badge-outline text-${flag.toLowerCase()}`}>{flag}</span>
      ))}
    </div>
  )
}

function CategoryBody({ category, selected, onToggle }: { category: BossCategory; selected: Set<string>; onToggle: Toggle }) {
  if (category.wings.length <= 1) {
    return <div className="grid gap-x-4 sm:grid-cols-2">{category.bosses.map((b) => <BossRow key={b.logId} boss={b} selected={selected} onToggle={onToggle} />)}</div>
  }
  return (
    <div className="flex flex-col gap-2">
      {category.wings.map((wing) => {
        const label = wing.name ? `${wing.id} · ${wing.name}` : wing.id
        const { selected: n, total } = countSelected(wing.bosses, selected)
        return (
          <div key={wing.id} data-wing={wing.id}>
            <div className="flex items-center gap-2 text-sm font-medium">
              <GroupBox label={label} bosses={wing.bosses} selected={selected} onToggle={onToggle} />
              <span>{label}</span>
              <span className="opacity-60">{n}/{total}</span>
            </div>
            <div className="grid gap-x-4 pl-6 sm:grid-cols-2">
              {wing.bosses.map((b) => <BossRow key={b.logId} boss={b} selected={selected} onToggle={onToggle} />)}
            </div>
          </div>
        )
      })}
    </div>
  )
}

/** Picks encounters by section, category and wing; also the groups page's exclusion picker. */
export function BossFilterDialog({ initialSelection, onApply, title, description, applyLabel, open, onOpenChange }: BossFilterDialogProps) {
  const sections = useMemo(() => bossSections(), [])
  const [selected, setSelected] = useState(() => new Set(initialSelection))
  const [activeName, setActiveName] = useState(sections[0]?.name ?? '')
  const initialKey = initialSelection.join(',')
  useEffect(() => {
    setSelected(new Set(initialKey ? initialKey.split(',') : []))
  }, [initialKey])
  const active = sections.find((s) => s.name === activeName) ?? sections[0]
  const onToggle: Toggle = (bosses, on) => setSelected((old) => setAll(old, bosses, on))

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={title}
      description={description}
      className="w-[min(60rem,calc(100vw-2rem))]"
      footer={
        <>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => onOpenChange(false)}>Close</button>
          <button type="button" className="btn btn-outline btn-sm" onClick={() => setSelected(new Set())}>Clear All</button>
          <button
            type="button"
            className="btn btn-primary btn-sm"
            onClick={() => {
              onApply([...selected])
              onOpenChange(false)
            }}
          >
            {applyLabel ?? `Apply Filters (${selected.size})`}
          </button>
        </>
      }
    >
      <div className="flex min-h-[50vh] gap-3">
        <nav aria-label="Sections" className="flex w-48 shrink-0 flex-col gap-1">
          {sections.map((section) => {
            const { selected: n, total } = countSelected(section.bosses, selected)
            return (
              <button
                key={section.name}
                type="button"
                aria-pressed={section === active}
                className={`btn btn-sm justify-between ${section === active ? 'btn-active' : 'btn-ghost'} ${n > 0 ? 'text-primary' : ''}`}
                onClick={() => setActiveName(section.name)}
              >
                <span className="truncate">{section.name}</span>
                <span className="text-xs opacity-70">{n}/{total}</span>
              </button>
            )
          })}
        </nav>
        {active && (
          <section className="flex min-w-0 flex-1 flex-col gap-2 overflow-auto" aria-label={active.name}>
            <div className="flex items-center gap-2 border-b border-base-300 pb-2 font-semibold">
              <GroupBox label={`all ${active.name}`.toUpperCase()} bosses={active.bosses} selected={selected} onToggle={onToggle} />
              <span>{`all ${active.name}`.toUpperCase()}</span>
              <span className="text-sm opacity-70">{countSelected(active.bosses, selected).selected}/{active.bosses.length}</span>
            </div>
            {active.categories.length === 1 ? (
              <CategoryBody category={active.categories[0]} selected={selected} onToggle={onToggle} />
            ) : (
              active.categories.map((category) => {
                const { selected: n, total } = countSelected(category.bosses, selected)
                return (
                  <Collapsible.Root key={category.name} className="rounded-box border border-base-300">
                    <div className="flex items-center gap-2 px-2 py-1">
                      <GroupBox label={category.name} bosses={category.bosses} selected={selected} onToggle={onToggle} />
                      <Collapsible.Trigger className="group flex flex-1 items-center justify-between text-left text-sm font-medium">
                        <span>{category.name}</span>
                        <span className="flex items-center gap-2">
                          <span className="opacity-60">{n}/{total}</span>
                          <Icon name="angle_down" size="xs" className="transition-transform group-data-[state=open]:rotate-180" decorative />
                        </span>
                      </Collapsible.Trigger>
                    </div>
                    <Collapsible.Content className="px-3 pb-2">
                      <CategoryBody category={category} selected={selected} onToggle={onToggle} />
                    </Collapsible.Content>
                  </Collapsible.Root>
                )
              })
            )}
          </section>
        )}
      </div>
    </Dialog>
  )
}
