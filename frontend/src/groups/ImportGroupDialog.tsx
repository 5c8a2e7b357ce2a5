import { Dialog } from '../ui/Dialog'
import { useGroupsStore } from './groupsStore'

/** Pastes an exported group, previews it and imports it, with the core's conflict and missing-guild follow-ups. */
export function ImportGroupDialog({ onClose }: { onClose: () => void }) {
  const open = useGroupsStore((s) => s.isImportOpen)
  const importText = useGroupsStore((s) => s.importText)
  const setImportText = useGroupsStore((s) => s.setImportText)
  const preview = useGroupsStore((s) => s.importPreview)
  const result = useGroupsStore((s) => s.importResult)
  const previewImport = useGroupsStore((s) => s.previewImport)
  const importGroup = useGroupsStore((s) => s.importGroup)

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose()
      }}
      title="Import Group"
      description="Paste an exported base64 payload to preview and import a group."
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn" onClick={() => void previewImport()}>
            Preview
          </button>
          <button type="button" className="btn btn-primary" onClick={() => void importGroup()}>
            Import
          </button>
        </>
      }
    >
      <textarea
        className="textarea h-28 w-full font-mono text-xs"
        placeholder="Paste exported group payload"
        aria-label="Exported group payload"
        value={importText}
        onChange={(event) => setImportText(event.target.value)}
      />
      {preview && (
        <div className="rounded-box border border-base-300 p-3 text-sm" data-testid="group-import-preview">
          <div className="font-medium">{preview.name}</div>
          <div>{preview.groupType === 'guild' ? `Guild-backed${preview.guildName ? `: ${preview.guildName}` : ''}` : 'Team-backed'}</div>
          <div>
            {preview.members.length} members, {preview.exclusions.length} exclusions, min {preview.minPlayers}/10
          </div>
        </div>
      )}
      {result?.status === 'conflict' && (
        <div role="alert" className="alert alert-warning flex flex-col items-start gap-2 text-sm">
          <span>A group named {result.conflictName} already exists.</span>
          <div className="flex gap-2">
            <button type="button" className="btn btn-sm" onClick={() => void importGroup({ overrideExisting: true })}>
              Override
            </button>
            <button type="button" className="btn btn-sm" onClick={() => void importGroup({ renameTo: result.suggestedName ?? null })}>
              Import as New
            </button>
          </div>
        </div>
      )}
      {result?.status === 'missingGuild' && (
        <div role="alert" className="alert alert-warning flex flex-col items-start gap-2 text-sm">
          <span>{result.warning}</span>
          <button type="button" className="btn btn-sm" onClick={() => void importGroup({ convertMissingGuildToRoster: true })}>
            Import as Team
          </button>
        </div>
      )}
    </Dialog>
  )
}
