import { describe, expect, it } from 'vitest'
import type { TagRecord } from '../tags/types'
import { groupsCell, patchCell, statusCell, tagsCell } from './cells'
import { logColumns } from './columns'
import { rowActionsCell } from './LogRowActions'
import { log } from './testRows'

// Markup and quotes a name could carry from a file, a tag, a group or an era.
const HOSTILE = `<img src=x onerror="alert(1)">"it's" & <b>bold`
const HOSTILE_COLOUR = `red;background-image:url(x)" onmouseover="alert(1)`

describe('cells as markup', () => {
  const row = { ...log({ path: `/l/${HOSTILE}`, status: HOSTILE, tagIds: 't' }), matchedGroups: [] }
  const tag: TagRecord = { tagId: 't', name: HOSTILE, color: HOSTILE_COLOUR, icon: 'star', disableAutoUpload: false, disableAutoProcess: false }
  const era = { patchId: 1, wingmanId: null, name: HOSTILE, fromDate: 0, untilDate: 0, minGameBuild: 0, notesUrl: HOSTILE, description: null, disabled: false }
  const fight = logColumns({ eras: [], tags: new Map(), locale: 'en-GB' }).find((c) => c.id === 'fightName')!.html!

  it.each([
    ['the fight name', fight(row, 0), HOSTILE],
    ['a group', groupsCell([{ groupId: 1, name: HOSTILE, color: HOSTILE_COLOUR, label: 'x', groupType: 'guild' }]), HOSTILE],
    ['a tag', tagsCell(row, new Map([['t', tag]])), `${HOSTILE}+`],
    ['an era', patchCell(era), HOSTILE],
    ['a status', statusCell(row), HOSTILE],
    ['the actions', rowActionsCell(row), ''],
  ])('show the texts of %s as text, and make nothing else of them', (_, html, text) => {
    const cell = document.createElement('div')
    cell.innerHTML = html
    expect(cell.textContent).toBe(text)
    const elements = [...cell.querySelectorAll('*')]
    expect(elements.filter((el) => ['IMG', 'B'].includes(el.tagName))).toEqual([])
    expect(elements.flatMap((el) => [...el.attributes].map((a) => a.name)).filter((name) => name.startsWith('on'))).toEqual([])
    for (const el of cell.querySelectorAll<HTMLElement>('[data-path]')) expect(el.dataset.path).toBe(row.path)
    for (const el of cell.querySelectorAll<HTMLElement>('[data-url]')) expect(el.dataset.url).toBe(HOSTILE)
    // A colour that is not a plain colour value gives way to the default one.
    for (const el of cell.querySelectorAll<HTMLElement>('[style]')) {
      expect(el.getAttribute('style')).toMatch(/^background-color: #[0-9A-F]{6}$/)
      expect(el.style.backgroundImage).toBe('')
    }
  })
})
