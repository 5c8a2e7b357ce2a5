import { useEffect, useRef } from 'react'
import { useNavigate, useSearch } from '@tanstack/react-router'
import { BossFilterDialog } from '../filters/BossFilterDialog'
import { Loader } from '../ui/Loader'
import { newDraft } from './drafts'
import { GroupEditor } from './GroupEditor'
import { GroupList } from './GroupList'
import { useGroupsStore } from './groupsStore'
import { ImportGroupDialog } from './ImportGroupDialog'

interface GroupsSearch {
  create?: 'roster' | 'guild'
  import?: string
}

function ExclusionsDialog() {
  const open = useGroupsStore((s) => s.isExclusionsOpen)
  const pending = useGroupsStore((s) => s.pendingExclusions)
  const setOpen = useGroupsStore((s) => s.setIsExclusionsOpen)
  const apply = useGroupsStore((s) => s.applyExclusions)
  return (
    <BossFilterDialog
      open={open}
      onOpenChange={setOpen}
      title="Manage Exclusions"
      description="Choose encounters where matching logs should not be uploaded."
      initialSelection={pending.map(String)}
      applyLabel={`Apply Exclusions (${pending.length})`}
      onApply={apply}
    />
  )
}

/** "/groups": the group list beside the editor of the selected or new group. */
export function GroupsPage() {
  const search = useSearch({ from: '/groups' }) as GroupsSearch
  const navigate = useNavigate()
  const isLoading = useGroupsStore((s) => s.isLoading)
  const loadInitialData = useGroupsStore((s) => s.loadInitialData)
  const startDraft = useGroupsStore((s) => s.startDraft)
  const setIsImportOpen = useGroupsStore((s) => s.setIsImportOpen)
  const isImportOpen = useGroupsStore((s) => s.isImportOpen)
  const wasImportOpen = useRef(isImportOpen)

  useEffect(() => {
    void loadInitialData()
  }, [loadInitialData])

  // Route input is taken once: `create` leaves the address after use, `import` follows the dialog.
  useEffect(() => {
    if (!search.create) return
    startDraft(newDraft(search.create))
    void navigate({ to: '/groups', search: { create: undefined, import: search.import }, replace: true })
  }, [search.create, search.import, startDraft, navigate])
  useEffect(() => {
    setIsImportOpen(search.import === '1')
  }, [search.import, setIsImportOpen])
  // The dialog also closes by itself after an import: the address follows.
  useEffect(() => {
    const closed = wasImportOpen.current && !isImportOpen
    wasImportOpen.current = isImportOpen
    if (closed && search.import !== undefined) void navigate({ to: '/groups', search: { create: undefined, import: undefined }, replace: true })
  }, [isImportOpen, search.import, navigate])

  const openImport = () => {
    setIsImportOpen(true)
    void navigate({ to: '/groups', search: { create: undefined, import: '1' } })
  }
  const closeImport = () => setIsImportOpen(false)

  if (isLoading) {
    return (
      <div className="flex flex-col items-center p-6" role="status">
        <Loader />
        <p>Loading groups…</p>
      </div>
    )
  }

  return (
    <div className="grid gap-6 p-6 lg:grid-cols-[22rem_1fr]">
      <GroupList onNew={() => startDraft()} onImport={openImport} />
      <GroupEditor />
      <ImportGroupDialog onClose={closeImport} />
      <ExclusionsDialog />
    </div>
  )
}
