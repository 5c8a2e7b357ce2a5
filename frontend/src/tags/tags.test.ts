import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeIpc } from '../bridge/fakeIpc'
import { toast } from '../ui/toast'
import { hexToHsla, hslaText, paletteColors, parseColor } from './color'
import { readTagImport, tagExportText } from './exchange'
import { fromLocalDateTimeInput, toLocalDateTimeInput } from './time'
import { MAX_TIMER_DELAY, runAt, type TimerApi } from './timers'
import { resetTagsStore, useTagsStore } from './tagsStore'
import type { TagRecord } from './types'

const tag: TagRecord = {
  tagId: 't-1',
  name: 'Raid night ü',
  color: 'hsla(40, 44.12%, 59%, 1)',
  icon: 'raid',
  disableAutoUpload: true,
  disableAutoProcess: false,
}
const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)))

describe('tag export and import', () => {
  it('writes the fields in their order as Base64 of UTF-8 JSON, and reads it back', () => {
    const text = tagExportText(tag)
    expect(new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)))).toBe(
      '{"tagId":"t-1","name":"Raid night ü","color":"hsla(40, 44.12%, 59%, 1)","icon":"raid","disableAutoUpload":true,"disableAutoProcess":false}',
    )
    expect(readTagImport(`  ${text}\n`)).toEqual(tag)
  })

  it.each([
    ['plain JSON', JSON.stringify({ ...tag, disableAutoUpload: 1, disableAutoProcess: '' }), { ...tag, disableAutoUpload: true }],
    ['Base64 JSON', b64(JSON.stringify(tag)), tag],
  ])('accepts %s', (_, text, expected) => {
    expect(readTagImport(text)).toEqual(expected)
  })

  it.each([
    ['', 'Import payload is required'],
    ['   ', 'Import payload is required'],
    ['not json at all!', 'Invalid import payload'],
    ['[1,2]', 'Invalid import payload'],
    ['"text"', 'Invalid import payload'],
    [b64('null'), 'Invalid import payload'],
    [JSON.stringify({ ...tag, icon: '' }), 'Export payload is missing required tag fields'],
    [JSON.stringify({ tagId: 'x', name: 'n', color: 5, icon: 'raid' }), 'Export payload is missing required tag fields'],
  ])('refuses %j with "%s"', (text, message) => {
    expect(() => readTagImport(text)).toThrow(message)
  })
})

describe('colours', () => {
  it('stores edited colours as hsla text, two decimals for saturation and lightness', () => {
    expect(hslaText({ h: 200, s: 33.3333, l: 50.005, a: 0.5 })).toBe('hsla(200, 33.33%, 50.01%, 0.5)')
    const hsla = hexToHsla('#c5a369')!
    expect(hslaText(hsla)).toBe('hsla(38, 44.23%, 59.22%, 1)')
    expect(parseColor('hsla(38, 44.23%, 59.22%, 0.4)')).toEqual({ h: 38, s: 44.23, l: 59.22, a: 0.4 })
    expect(parseColor('red')).toBeNull()
  })

  it('offers 200 palette swatches, row by row from light to dark', () => {
    const palette = paletteColors()
    expect(palette).toHaveLength(200)
    expect(palette.every((c) => /^#[0-9a-f]{6}$/.test(c))).toBe(true)
    expect(palette[0]).toBe('#fadbdb')
    expect(palette[199]).toBe('#2d0612')
  })
})

describe('end timers', () => {
  function fakeTimers(start: number) {
    let now = start
    const pending: Array<{ at: number; run: () => void; id: number }> = []
    let next = 1
    const api: TimerApi = {
      now: () => now,
      setTimeout: (run, ms) => {
        expect(ms).toBeLessThanOrEqual(MAX_TIMER_DELAY)
        pending.push({ at: now + ms, run, id: next })
        return next++ as unknown as ReturnType<typeof setTimeout>
      },
      clearTimeout: (id) => {
        const i = pending.findIndex((p) => p.id === (id as unknown as number))
        if (i >= 0) pending.splice(i, 1)
      },
    }
    const advance = (ms: number) => {
      const until = now + ms
      for (;;) {
        pending.sort((a, b) => a.at - b.at)
        const first = pending[0]
        if (!first || first.at > until) break
        pending.shift()
        now = first.at
        first.run()
      }
      now = until
    }
    return { api, advance, pending }
  }

  it('waits out an end 60 days away in steps a timer takes, then runs once', () => {
    const t = fakeTimers(0)
    const run = vi.fn()
    runAt(60 * 86_400_000, run, t.api)
    t.advance(59 * 86_400_000)
    expect(run).not.toHaveBeenCalled()
    t.advance(86_400_000 - 1)
    expect(run).not.toHaveBeenCalled()
    t.advance(1)
    expect(run).toHaveBeenCalledTimes(1)
    expect(t.pending).toHaveLength(0)
  })

  it('drops a tag activated for an hour 500 ms after its end, without an event', async () => {
    const t = fakeTimers(Date.parse('2026-05-16T12:00:00Z'))
    resetTagsStore(t.api)
    const active = [{ tagId: 't-1', name: 'n', color: '#fff', icon: 'raid', startedAt: '2026-05-16T12:00:00Z', endsAt: '2026-05-16T13:00:00.000Z' }]
    let answer: unknown[] = active
    const fake = installFakeIpc({ tags_get_active: () => answer })
    await useTagsStore.getState().loadActiveTags()
    expect(useTagsStore.getState().activeTags).toHaveLength(1)
    answer = []
    t.advance(3_600_000 + 499)
    expect(fake.calls.filter((c) => c.cmd === 'tags_get_active')).toHaveLength(1)
    t.advance(1)
    await vi.waitFor(() => expect(useTagsStore.getState().activeTags).toEqual([]))
    expect(fake.calls.filter((c) => c.cmd === 'tags_get_active')).toHaveLength(2)
  })
})

describe('local date and time', () => {
  it('reads the field as local time and writes it back the same', () => {
    const date = new Date(2026, 4, 16, 7, 5)
    expect(toLocalDateTimeInput(date)).toBe('2026-05-16T07:05')
    expect(fromLocalDateTimeInput('2026-05-16T07:05')!.getTime()).toBe(date.getTime())
    expect(fromLocalDateTimeInput('2026-02-31T07:05')).toBeNull()
    expect(fromLocalDateTimeInput('tomorrow')).toBeNull()
  })
})

describe('tagsStore', () => {
  beforeEach(() => resetTagsStore())
  afterEach(() => {
    delete window.__BRENK_IPC__
  })

  it('couples the switches: processing off also turns upload off, and holds it', () => {
    const s = () => useTagsStore.getState()
    s().setNewTagDisableAutoProcess(true)
    expect([s().newTagDisableAutoProcess, s().newTagDisableAutoUpload]).toEqual([true, true])
    s().setNewTagDisableAutoUpload(false)
    expect(s().newTagDisableAutoUpload).toBe(true)
    s().setNewTagDisableAutoProcess(false)
    expect([s().newTagDisableAutoProcess, s().newTagDisableAutoUpload]).toEqual([false, true])
    s().setNewTagDisableAutoUpload(false)
    expect(s().newTagDisableAutoUpload).toBe(false)
  })

  it('creates a tag from the trimmed form and resets it; an empty name is refused', async () => {
    const created: unknown[] = []
    installFakeIpc({
      tags_create: ({ input }) => {
        created.push(input)
        return input
      },
      tags_get_all: () => created,
    })
    const error = vi.spyOn(toast, 'error')
    const success = vi.spyOn(toast, 'success')
    const s = () => useTagsStore.getState()
    s().setNewTagName('   ')
    expect(await s().createTag()).toBe(false)
    expect(error).toHaveBeenCalledWith('Tag name is required')
    s().setNewTagName('  Infallible ')
    s().setNewTagIcon('golem')
    s().setNewTagDisableAutoProcess(true)
    expect(await s().createTag()).toBe(true)
    expect(created[0]).toMatchObject({ name: 'Infallible', icon: 'golem', color: '#c5a369', disableAutoUpload: true, disableAutoProcess: true })
    expect((created[0] as TagRecord).tagId).toMatch(/^[0-9a-f-]{36}$/)
    expect(s().tags).toHaveLength(1)
    expect([s().newTagName, s().newTagIcon, s().newTagDisableAutoProcess]).toEqual(['', 'star', false])
    expect(success).toHaveBeenCalledWith('Tag created')
  })

  it('shows an error object’s message, and the fixed text for a plain rejection', async () => {
    const error = vi.spyOn(toast, 'error')
    for (const [thrown, shown] of [
      [new Error('UNIQUE constraint failed: tags.name'), 'UNIQUE constraint failed: tags.name'],
      ['database is locked', 'Failed to create tag'],
    ] as const) {
      installFakeIpc({
        tags_create: () => {
          throw thrown
        },
      })
      useTagsStore.getState().setNewTagName('x')
      await useTagsStore.getState().createTag()
      expect(error).toHaveBeenLastCalledWith(shown)
    }
  })

  it.each([
    ['manual', '', null],
    ['duration', '', '2026-05-16T15:00:00.000Z'],
    ['until', 'start', '2026-05-16T13:00:00.000Z'],
  ] as const)('activates in %s mode with the right end', async (mode, until, endsAt) => {
    const now = Date.parse('2026-05-16T12:00:00Z')
    resetTagsStore({ now: () => now, setTimeout: () => 0 as never, clearTimeout: () => {} })
    const activations: unknown[] = []
    installFakeIpc({
      tags_activate: (args) => {
        activations.push(args)
        return null
      },
      tags_get_active: () => [],
    })
    const s = () => useTagsStore.getState()
    s().openActivateDialog(tag)
    expect(s().activateUntilDatetime).toBe(toLocalDateTimeInput(new Date(now + 3_600_000)))
    s().setActivateMode(mode)
    s().setActivateDurationHours(3)
    if (!until) s().setActivateUntilDatetime('')
    await s().handleActivateWithOptions()
    expect(activations).toEqual([{ tagId: 't-1', endsAt }])
    expect(s().isActivateDialogOpen).toBe(false)
  })

  it('refuses an unreadable end time', async () => {
    const fake = installFakeIpc({})
    const error = vi.spyOn(toast, 'error')
    const s = () => useTagsStore.getState()
    s().openActivateDialog(tag)
    s().setActivateMode('until')
    s().setActivateUntilDatetime('2026-13-40T99:00')
    await s().handleActivateWithOptions()
    expect(error).toHaveBeenCalledWith('Invalid date/time')
    expect(fake.calls).toEqual([])
  })
})
