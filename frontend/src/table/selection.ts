/**
 * The selection after a click on a row's checkbox. With Shift held and a
 * last clicked row among the shown rows, every row between the two (both
 * included) takes the clicked row's new state; otherwise only the clicked
 * row toggles. Either way the clicked row becomes the last one.
 */
export function selectionAfterClick(
  selection: Record<string, boolean>,
  rowIds: readonly string[],
  clickedId: string,
  lastId: string | null,
  shift: boolean,
): Record<string, boolean> {
  const next = { ...selection }
  const newState = !selection[clickedId]
  const from = lastId === null ? -1 : rowIds.indexOf(lastId)
  const to = rowIds.indexOf(clickedId)
  if (shift && from >= 0 && to >= 0) {
    const [start, end] = from <= to ? [from, to] : [to, from]
    for (let i = start; i <= end; i++) setSelected(next, rowIds[i], newState)
  } else {
    setSelected(next, clickedId, newState)
  }
  return next
}

function setSelected(selection: Record<string, boolean>, id: string, selected: boolean) {
  if (selected) selection[id] = true
  else delete selection[id]
}

/** Whether more rows should be asked for: more exist, nothing loads, and the bottom is near. */
export function shouldLoadMore(opts: {
  hasMore: boolean
  refreshing: boolean
  loadingMore: boolean
  scrollHeight: number
  scrollTop: number
  clientHeight: number
}): boolean {
  if (!opts.hasMore || opts.refreshing || opts.loadingMore) return false
  return opts.scrollHeight - opts.scrollTop - opts.clientHeight <= 600
}
