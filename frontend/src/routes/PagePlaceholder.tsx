import { Empty } from '../ui/Loader'

/** A page whose content is not built yet: its title and the empty placeholder. */
export function PagePlaceholder({ title }: { title: string }) {
  return (
    <div className="flex flex-col gap-4 p-6">
      <h1 className="text-2xl font-semibold">{title}</h1>
      <Empty />
    </div>
  )
}
