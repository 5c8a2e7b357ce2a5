export interface TagRecord {
  tagId: string
  name: string
  color: string
  icon: string
  disableAutoUpload: boolean
  disableAutoProcess: boolean
}

export interface ActiveTag {
  tagId: string
  name: string
  color: string
  icon: string
  startedAt: string
  endsAt?: string | null
}

export const DEFAULT_TAG_COLOR = '#c5a369'
export const DEFAULT_TAG_ICON = 'star'
