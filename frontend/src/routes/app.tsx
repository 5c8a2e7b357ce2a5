import { GuidePage } from '../guide/GuidePage'

export default GuidePage
