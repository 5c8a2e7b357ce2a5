import { Icon } from '../icons'
import { ColorPicker } from './ColorPicker'
import { TAG_ICONS } from './icons'
import { useTagsStore } from './tagsStore'

export interface TagFormValue {
  name: string
  icon: string
  color: string
  disableAutoUpload: boolean
  disableAutoProcess: boolean
}

export interface TagFormProps {
  value: TagFormValue
  setName: (v: string) => void
  setIcon: (v: string) => void
  setColor: (v: string) => void
  setDisableAutoUpload: (v: boolean) => void
  setDisableAutoProcess: (v: boolean) => void
  idPrefix: string
}

/** The fields of a tag: name, icon, colour and the two switches. */
export function TagForm({ value, setName, setIcon, setColor, setDisableAutoUpload, setDisableAutoProcess, idPrefix }: TagFormProps) {
  return (
    <div className="flex flex-col gap-3">
      <label className="flex flex-col gap-1" htmlFor={`${idPrefix}-name`}>
        <span className="text-sm font-medium">Tag Name</span>
        <input
          id={`${idPrefix}-name`}
          className="input input-sm w-full"
          placeholder="Example: Infallible"
          value={value.name}
          onChange={(event) => setName(event.target.value)}
        />
      </label>
      <div className="flex flex-wrap gap-1" role="group" aria-label="Tag icon">
        {TAG_ICONS.map((icon) => (
          <button
            key={icon.key}
            type="button"
            aria-label={`Select ${icon.label} icon`}
            aria-pressed={value.icon === icon.key}
            onClick={() => setIcon(icon.key)}
            className={`btn btn-square btn-xs ${value.icon === icon.key ? 'btn-active ring-2 ring-accent' : 'btn-ghost'}`}
            style={{ color: value.color }}
          >
            <Icon name={icon.key} size="sm" decorative />
          </button>
        ))}
      </div>
      <ColorPicker value={value.color} onChange={setColor} />
      <div className="divider my-0" />
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          className="toggle toggle-sm"
          checked={value.disableAutoProcess}
          onChange={(event) => setDisableAutoProcess(event.target.checked)}
        />
        Disable auto processing
      </label>
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          className="toggle toggle-sm"
          checked={value.disableAutoUpload}
          disabled={value.disableAutoProcess}
          onChange={(event) => setDisableAutoUpload(event.target.checked)}
        />
        Disable auto upload
      </label>
      <p className="text-xs opacity-70">Activation is managed after creation from the tag list using the active/inactive buttons.</p>
    </div>
  )
}

/** The tag being created, bound to the store's draft fields. */
export function NewTagForm({ idPrefix }: { idPrefix: string }) {
  const s = useTagsStore()
  return (
    <TagForm
      idPrefix={idPrefix}
      value={{
        name: s.newTagName,
        icon: s.newTagIcon,
        color: s.newTagColor,
        disableAutoUpload: s.newTagDisableAutoUpload,
        disableAutoProcess: s.newTagDisableAutoProcess,
      }}
      setName={s.setNewTagName}
      setIcon={s.setNewTagIcon}
      setColor={s.setNewTagColor}
      setDisableAutoUpload={s.setNewTagDisableAutoUpload}
      setDisableAutoProcess={s.setNewTagDisableAutoProcess}
    />
  )
}

/** The tag being edited, bound to the store's edit fields. */
export function EditTagForm({ idPrefix }: { idPrefix: string }) {
  const s = useTagsStore()
  return (
    <TagForm
      idPrefix={idPrefix}
      value={{
        name: s.editTagName,
        icon: s.editTagIcon,
        color: s.editTagColor,
        disableAutoUpload: s.editTagDisableAutoUpload,
        disableAutoProcess: s.editTagDisableAutoProcess,
      }}
      setName={s.setEditTagName}
      setIcon={s.setEditTagIcon}
      setColor={s.setEditTagColor}
      setDisableAutoUpload={s.setEditTagDisableAutoUpload}
      setDisableAutoProcess={s.setEditTagDisableAutoProcess}
    />
  )
}
