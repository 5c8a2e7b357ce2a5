import { PlayersPage } from '../summaries/PlayersPage'

export default function Page() {
  return <PlayersPage />
}
