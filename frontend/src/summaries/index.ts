export { PlayersPage } from './PlayersPage'
export { GuildsPage } from './GuildsPage'
export { EncountersPage } from './EncountersPage'
export { useSummaryPageStore } from './summaryPageStore'
