import { professionIdOf } from '../game'
import type { LogFilters } from './filtersStore'

/** The filter of the log list and the summaries as the core takes it; absent or null is no restriction. */
export interface LocalLogsQueryParams {
  query?: string | null
  tag?: string | null
  professionId?: number | null
  patchId?: number | null
  dateFrom?: string | null
  dateTo?: string | null
  dates?: string[] | null
  modes?: string[] | null
  result?: string[] | null
  status?: string | null
  bosses?: number[] | null
  groups?: number[] | null
  sortBy?: string | null
  sortDesc?: boolean | null
  limit?: number | null
  offset?: number | null
}

function texts(value: unknown): string[] {
  const list = Array.isArray(value) ? value : typeof value === 'string' ? value.split(',') : []
  return list.filter((entry): entry is string => typeof entry === 'string').map((entry) => entry.trim()).filter(Boolean)
}

function numbers(value: unknown): number[] {
  const list = Array.isArray(value) ? value : typeof value === 'string' ? value.split(',') : []
  const out: number[] = []
  for (const entry of list) {
    // A blank entry is no id (Number('') would make it 0).
    if (typeof entry === 'string' && entry.trim() === '') continue
    const n = typeof entry === 'number' ? entry : Number(entry)
    if (Number.isFinite(n)) out.push(n)
  }
  return out
}

function results(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry) => entry === 'success' || entry === 'fail') : []
}

const nonEmpty = <T,>(list: T[]): T[] | undefined => (list.length > 0 ? list : undefined)

/** The logs page's parameters: only the fields that restrict; sorting and paging are the page's. */
export function toLogsQueryParams(filters: LogFilters): LocalLogsQueryParams {
  const params: LocalLogsQueryParams = {}
  if (filters.query !== undefined) params.query = filters.query
  if (filters.tag !== undefined && filters.tag !== 'all') params.tag = filters.tag
  if (filters.profession !== undefined) params.professionId = professionIdOf(filters.profession)
  if (typeof filters.patch === 'number') params.patchId = filters.patch
  if (filters.dateFrom !== undefined) params.dateFrom = filters.dateFrom
  if (filters.dateTo !== undefined) params.dateTo = filters.dateTo
  const dates = nonEmpty(texts(filters.dates ?? []))
  if (dates) params.dates = dates
  const modes = nonEmpty(texts(filters.modes))
  if (modes) params.modes = modes
  const result = nonEmpty(results(filters.result))
  if (result) params.result = result
  if (filters.status !== undefined) params.status = filters.status
  const bosses = nonEmpty(numbers(filters.bosses))
  if (bosses) params.bosses = bosses
  const groups = nonEmpty(numbers(filters.groups))
  if (groups) params.groups = groups
  return params
}

/** The summary pages' parameters: all sixteen fields, null where there is no value. */
export function toSummaryQueryParams(filters: LogFilters): Required<LocalLogsQueryParams> {
  const professionId = filters.profession !== undefined ? professionIdOf(filters.profession) : 0
  return {
    query: filters.query ?? null,
    tag: filters.tag === undefined || filters.tag === 'all' ? null : filters.tag,
    professionId: professionId > 0 ? professionId : null,
    patchId: typeof filters.patch === 'number' ? filters.patch : null,
    dateFrom: filters.dateFrom ?? null,
    dateTo: filters.dateTo ?? null,
    dates: nonEmpty(texts(filters.dates ?? [])) ?? null,
    modes: nonEmpty(texts(filters.modes)) ?? null,
    result: nonEmpty(results(filters.result)) ?? null,
    status: filters.status ?? null,
    bosses: nonEmpty(numbers(filters.bosses)) ?? null,
    groups: nonEmpty(numbers(filters.groups)) ?? null,
    sortBy: null,
    sortDesc: null,
    limit: null,
    offset: null,
  }
}
