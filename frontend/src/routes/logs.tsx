import { LogsPage } from '../logs/LogsPage'

export default function Page() {
  return <LogsPage />
}
