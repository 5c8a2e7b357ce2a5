export { Icon, ICON_SIZES, type IconProps, type IconSize } from './Icon'
export { ICONS, professionOfIcon, type IconEntry } from './registry'
export { plainIcon, plainIconHtml } from './plainIcon'
