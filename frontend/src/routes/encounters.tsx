import { EncountersPage } from '../summaries/EncountersPage'

export default function Page() {
  return <EncountersPage />
}
