import { Dialog } from '../ui/Dialog'
import { ActivateTagDialog } from './ActivateForm'
import { EditTagForm, NewTagForm } from './TagForm'
import { TagList } from './TagList'
import { useTagsStore } from './tagsStore'

export function DeleteTagDialog() {
  const s = useTagsStore()
  return (
    <Dialog
      open={s.isDeleteTagDialogOpen}
      onOpenChange={(open) => !open && s.closeDeleteTagDialog()}
      title="Delete Tag"
      description={`Are you sure you want to delete the tag ${s.deletingTag ? `"${s.deletingTag.name}"` : 'this tag'}? This action cannot be undone.`}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={s.closeDeleteTagDialog}>
            Cancel
          </button>
          <button type="button" className="btn btn-error" disabled={s.isDeletingTag} onClick={() => void s.confirmDeleteTag()}>
            {s.isDeletingTag ? 'Deleting...' : 'Delete'}
          </button>
        </>
      }
    />
  )
}

/** The tag manager and its dialogs, hosted by the sidebar's active-tags button. */
export function TagDialogs() {
  const s = useTagsStore()
  return (
    <>
      <Dialog
        open={s.isTagsDialogOpen}
        onOpenChange={(open) => !open && s.closeTagsDialog()}
        title="Tags"
        className="w-[min(48rem,calc(100vw-2rem))]"
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={s.closeTagsDialog}>
              Close
            </button>
            <button type="button" className="btn btn-primary" onClick={s.openCreateTag}>
              Create Tag
            </button>
          </>
        }
      >
        <TagList />
      </Dialog>
      <Dialog
        open={s.isCreateTagOpen}
        onOpenChange={(open) => !open && s.closeCreateTag()}
        title="Create Tag"
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={s.closeCreateTag}>
              Cancel
            </button>
            <button type="button" className="btn btn-primary" disabled={s.isSavingTag} onClick={() => void s.createTag()}>
              {s.isSavingTag ? 'Creating...' : 'Create'}
            </button>
          </>
        }
      >
        <NewTagForm idPrefix="create-tag" />
      </Dialog>
      <Dialog
        open={s.isEditTagOpen}
        onOpenChange={(open) => !open && s.closeEditTag()}
        title="Edit Tag"
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={s.closeEditTag}>
              Cancel
            </button>
            <button type="button" className="btn btn-primary" disabled={s.isSavingEditTag} onClick={() => void s.saveEditTag()}>
              {s.isSavingEditTag ? 'Saving...' : 'Save Changes'}
            </button>
          </>
        }
      >
        <EditTagForm idPrefix="edit-tag" />
      </Dialog>
      <ActivateTagDialog />
      <DeleteTagDialog />
    </>
  )
}
