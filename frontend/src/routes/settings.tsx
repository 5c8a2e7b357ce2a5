import { SettingsPage } from '../settings/page/SettingsPage'

export default SettingsPage
