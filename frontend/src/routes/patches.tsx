import { PatchesPage } from '../patches/PatchesPage'

export default PatchesPage
