import { useContext } from 'react'
import { useParams } from '@tanstack/react-router'
import { LogDebugExplorer } from '../debug/LogDebugExplorer'
import { DebugWindowContext } from '../shell/Layout'

export default function DebugPage() {
  const { id } = useParams({ strict: false }) as { id?: string }
  const inDebugWindow = useContext(DebugWindowContext)
  return <LogDebugExplorer id={(id ?? '').trim()} inDebugWindow={inDebugWindow} />
}
