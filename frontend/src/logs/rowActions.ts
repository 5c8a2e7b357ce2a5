import type { StoredLocalLog } from './types'

export type RowAction =
  | 'openLink' | 'openReport' | 'parse' | 'upload' | 'copyLinkDetails'
  | 'menuOpenHtml' | 'menuTag' | 'menuOpenHtmlParse' | 'menuParse' | 'menuDebug' | 'menuUpload' | 'menuShowInFolder' | 'menuDelete'
  | 'dpsOpen' | 'dpsCopy' | 'dpsCopyDetails'

export interface RowActionRules {
  uploaded: boolean
  serverOnly: boolean
  hasReport: boolean
  hasLink: boolean
  canOpenLink: boolean
  canOpenReport: boolean
}

export function rowActionRules(log: Pick<StoredLocalLog, 'status' | 'isUploaded' | 'htmlPath' | 'dpsReportUrl' | 'hash'>): RowActionRules {
  const uploaded = log.status === 'uploaded' || log.status === 'server_only' || log.isUploaded === true
  const serverOnly = log.status === 'server_only'
  const hasReport = !!log.htmlPath
  const hasLink = !!log.dpsReportUrl
  return {
    uploaded,
    serverOnly,
    hasReport,
    hasLink,
    canOpenLink: uploaded && !!log.hash,
    canOpenReport: hasReport || log.status === 'parsed',
  }
}

/** The inline buttons of a row, in order. */
export function inlineActions(r: RowActionRules): RowAction[] {
  const out: RowAction[] = []
  if (r.canOpenLink) out.push('openLink')
  else if (r.canOpenReport) out.push('openReport')
  if (!r.canOpenReport && !r.serverOnly) out.push('parse')
  out.push(r.hasLink ? 'copyLinkDetails' : 'upload')
  return out
}

/** The items of a row's menu, in order; the "Dps Report" group follows a separator. */
export function menuActions(r: RowActionRules): { main: RowAction[]; dpsReport: RowAction[] } {
  const main: RowAction[] = []
  if (!r.serverOnly && r.hasReport) main.push('menuOpenHtml')
  main.push('menuTag')
  if (!r.serverOnly && !r.hasReport) main.push('menuOpenHtmlParse')
  if (!r.serverOnly) main.push('menuParse', 'menuDebug')
  if (!r.hasLink) main.push('menuUpload')
  if (!r.serverOnly) main.push('menuShowInFolder', 'menuDelete')
  const dpsReport: RowAction[] = []
  if (r.uploaded) {
    if (r.hasLink) dpsReport.push('dpsOpen')
    dpsReport.push('dpsCopy', 'dpsCopyDetails')
  }
  return { main, dpsReport }
}
