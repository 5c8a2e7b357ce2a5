import { useParams } from '@tanstack/react-router'
import { PagePlaceholder } from './PagePlaceholder'

export default function DebugPage() {
  const { id } = useParams({ strict: false }) as { id?: string }
  return <PagePlaceholder title={`Log debug ${id ?? ''}`.trim()} />
}
