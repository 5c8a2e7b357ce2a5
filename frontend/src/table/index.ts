export { DataTable, selectColumn, ROW_HEIGHT, OVERSCAN, SELECT_COLUMN_ID } from './DataTable'
export type { BulkAction, DataTableColumn, DataTableProps, SortEntry } from './DataTable'
export { DENSITY_PADDING, type Density } from './layout'
export { cssColour, escapeHtml } from './markup'
