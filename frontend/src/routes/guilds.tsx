import { GuildsPage } from '../summaries/GuildsPage'

export default function Page() {
  return <GuildsPage />
}
