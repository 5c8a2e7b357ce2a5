import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeIpc } from '../bridge/fakeIpc'
import { toast } from '../ui/toast'
import { emblemDraftColor, guildDraft, guildOption, newDraft, rosterDraft } from './drafts'
import { PLAYER_SEARCH_DELAY_MS, resetGroupsStore, useGroupsStore } from './groupsStore'
import type { GroupDetail, GroupImportPreview, GroupImportResult } from './types'

const store = () => useGroupsStore.getState()

const detail = (over: Partial<GroupDetail> = {}): GroupDetail => ({
  groupId: 7,
  name: 'Raid team',
  color: null,
  minPlayers: 3,
  groupType: 'roster',
  guildName: null,
  memberCount: 2,
  exclusionCount: 1,
  description: null,
  guildId: null,
  members: ['Ann.1234', 'Bob.5678'],
  exclusions: [131329],
  ...over,
})

const preview: GroupImportPreview = {
  name: 'Raid team',
  description: null,
  color: '#ff0000',
  minPlayers: 3,
  groupType: 'guild',
  guildName: 'Lost Guild',
  resolvedGuildId: null,
  guildFound: false,
  members: [],
  exclusions: [],
}

/** A reply the test releases by hand, to order answers as a slow core would. */
function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

beforeEach(() => resetGroupsStore())
afterEach(() => {
  vi.useRealTimers()
  delete window.__BRENK_IPC__
})

describe('new drafts', () => {
  it.each([
    ['roster', null],
    ['guild', ''],
  ] as const)('a new %s draft is empty with the default colour and guildId %j', (kind, guildId) => {
    expect(newDraft(kind)).toEqual({ name: '', description: '', color: '#c5a369', minPlayers: 1, guildId, members: [], exclusions: [] })
  })

  it('names a team from three picked players "Roster (3)" with them as members', () => {
    const draft = rosterDraft(['A.1', 'B.2', 'C.3'])
    expect(draft).toMatchObject({ name: 'Roster (3)', members: ['A.1', 'B.2', 'C.3'], guildId: null, minPlayers: 1, color: '#c5a369' })
    expect(draft.groupId).toBeUndefined()
  })

  const vars: Record<string, string> = { '--color-4': '#112233', '--color-9': '#445566' }
  const read = (name: string) => vars[name] ?? ''
  it.each([
    ['background first', { background: { id: 1, colors: [4, 9] }, foreground: { id: 2, colors: [9] } }, '#112233'],
    ['foreground when background has none', { background: { id: 1, colors: [] }, foreground: { id: 2, colors: [9, 4] } }, '#445566'],
    ['foreground only', { foreground: { id: 2, colors: [9] } }, '#445566'],
    ['no colours', { background: { id: 1 }, foreground: { id: 2 } }, '#c5a369'],
    ['unknown colour id', { background: { id: 1, colors: [12] } }, '#c5a369'],
    ['id that is not a whole positive number', { background: { id: 1, colors: ['4) ; background: url(x'] } }, '#c5a369'],
    ['negative id', { background: { id: 1, colors: [-4] } }, '#c5a369'],
    ['array instead of object', [4], '#c5a369'],
  ])('guild draft colour: %s', (_, emblem, colour) => {
    expect(emblemDraftColor(JSON.stringify(emblem), read)).toBe(colour)
  })

  it.each([null, '', '{not json', '"text"', 'null'])('guild draft colour of the unreadable emblem %j is the default', (text) => {
    expect(emblemDraftColor(text, read)).toBe('#c5a369')
  })

  it.each([
    [{ guildId: 'g1', guildName: 'Knights', guildTag: 'KN' }, 'Knights'],
    [{ guildId: 'g1', guildName: null, guildTag: 'KN' }, 'KN'],
    [{ guildId: 'g1', guildName: '', guildTag: null }, 'Guild'],
  ])('a guild draft of %j is named %s', (source, name) => {
    expect(guildDraft(source, read)).toMatchObject({ name, guildId: 'g1', members: [], color: '#c5a369' })
  })

  it.each([
    [{ guildId: 'g1', name: 'Knights', tag: 'KN' }, 'Knights [KN]'],
    [{ guildId: 'g1', name: 'Knights', tag: null }, 'Knights'],
    [{ guildId: 'g1', name: null, tag: 'KN' }, 'g1'],
  ])('guild option %j reads %s', (guild, label) => {
    expect(guildOption(guild)).toEqual({ label, value: 'g1' })
  })
})

describe('saving', () => {
  it.each([
    ['a new team', newDraft('roster'), ['create_group']],
    ['a saved team', { ...newDraft('roster'), groupId: 7, members: ['Ann.1234'] }, ['update_group', 'bulk_set_members', 'set_group_exclusions']],
    ['a saved guild group', { ...newDraft('guild'), groupId: 7, guildId: 'g1' }, ['update_group', 'set_group_exclusions']],
  ])('%s sends %j, then takes the last answer and reloads the list', async (_, draft, sent) => {
    const success = vi.spyOn(toast, 'success')
    const saved = detail({ name: 'Saved' })
    const fake = installFakeIpc({
      create_group: () => saved,
      update_group: () => detail({ name: 'after update' }),
      bulk_set_members: () => detail({ name: 'after members' }),
      set_group_exclusions: () => saved,
      get_groups: () => [saved],
    })
    store().setDraft({ ...draft, name: 'Raid team', exclusions: [5] })
    await expect(store().saveDraft()).resolves.toBe(true)
    expect(fake.calls.map((c) => c.cmd)).toEqual([...sent, 'get_groups'])
    const first = fake.calls[0]
    if (draft.groupId === undefined) expect(first.args).toEqual({ input: { ...draft, name: 'Raid team', exclusions: [5] } })
    else expect(first.args).toMatchObject({ groupId: 7, input: { name: 'Raid team' } })
    expect(fake.calls.find((c) => c.cmd === 'set_group_exclusions')?.args ?? { bossIds: [5] }).toMatchObject({ bossIds: [5] })
    expect(store().draft).toMatchObject({ groupId: 7, name: 'Saved', color: '#c5a369', description: '' })
    expect(store().selectedGroupId).toBe(7)
    expect(store().groups).toEqual([saved])
    expect(success).toHaveBeenCalledWith(draft.groupId === undefined ? 'Group created' : 'Group updated')
  })

  it('a failed save keeps the draft and shows the core text', async () => {
    const error = vi.spyOn(toast, 'error')
    installFakeIpc({
      update_group: () => {
        throw "A group named 'Other' already exists"
      },
    })
    const draft = { ...newDraft('roster'), groupId: 7, name: 'Other', members: ['x'] }
    store().setDraft(draft)
    await expect(store().saveDraft()).resolves.toBe(false)
    expect(store().draft).toEqual(draft)
    expect(store().isSaving).toBe(false)
    expect(error).toHaveBeenCalledWith("A group named 'Other' already exists")
  })

  it('a guild group without its guild is not sent, so it is never stored as a team', async () => {
    const error = vi.spyOn(toast, 'error')
    const fake = installFakeIpc({})
    store().setDraft({ ...newDraft('guild'), name: 'Knights' })
    await expect(store().saveDraft()).resolves.toBe(false)
    expect(fake.calls).toEqual([])
    expect(error).toHaveBeenCalledWith('Select a guild')
  })

  it('a failure that is neither a text nor has a message reads "Request failed"', async () => {
    const error = vi.spyOn(toast, 'error')
    installFakeIpc({ get_groups: () => Promise.reject({ code: 1 }) })
    await store().loadGroups()
    expect(error).toHaveBeenCalledWith('Request failed')
  })
})

describe('the draft in the editor', () => {
  it('switching a team with members to Guild and back leaves no members, and Guild takes the first guild', () => {
    useGroupsStore.setState({ guildOptions: [{ label: 'Knights [KN]', value: 'g1' }] })
    store().setDraft({ ...newDraft('roster'), members: ['A.1', 'B.2'] })
    store().setDraftType('guild')
    expect(store().draft).toMatchObject({ guildId: 'g1', members: [] })
    store().updateDraft({ guildId: 'g2' })
    store().setDraftType('guild')
    expect(store().draft.guildId).toBe('g2')
    store().setDraftType('roster')
    expect(store().draft).toMatchObject({ guildId: null, members: [] })
  })

  it('Guild without any known guild leaves the guild empty', () => {
    store().setDraftType('guild')
    expect(store().draft.guildId).toBe('')
  })

  it('adding a member to an unsaved team twice adds it twice and sends nothing', async () => {
    const fake = installFakeIpc({})
    for (let i = 0; i < 2; i++) {
      useGroupsStore.setState({ memberInput: '  Ann.1234 ' })
      await store().addGroupMember()
    }
    expect(store().draft.members).toEqual(['Ann.1234', 'Ann.1234'])
    expect(store().memberInput).toBe('')
    expect(fake.calls).toEqual([])
    await store().removeGroupMember('Ann.1234')
    expect(store().draft.members).toEqual([])
  })

  it.each([
    ['an empty field', '   ', newDraft('roster')],
    ['a guild group', 'Ann.1234', { ...newDraft('guild'), groupId: 3, guildId: 'g1' }],
  ])('adding from %s does nothing', async (_, input, draft) => {
    const fake = installFakeIpc({})
    store().setDraft(draft)
    useGroupsStore.setState({ memberInput: input })
    await store().addGroupMember()
    expect(store().draft).toEqual(draft)
    expect(fake.calls).toEqual([])
  })

  it('a saved team adds and removes through the core; a failed add keeps the field', async () => {
    let fail = false
    const fake = installFakeIpc({
      add_group_member: ({ accountName }) => {
        if (fail) throw 'UNIQUE constraint failed: group_members.group_id, group_members.account_name'
        return detail({ members: ['Ann.1234', 'Bob.5678', String(accountName)] })
      },
      remove_group_member: () => detail({ members: ['Bob.5678'] }),
      get_groups: () => [],
    })
    vi.spyOn(toast, 'error')
    store().setDraft({ ...newDraft('roster'), groupId: 7, name: 'edited but unsaved' })
    useGroupsStore.setState({ memberInput: 'Cid.9' })
    await store().addGroupMember()
    expect(fake.calls[0]).toEqual({ cmd: 'add_group_member', args: { groupId: 7, accountName: 'Cid.9' } })
    expect(store().draft.members).toEqual(['Ann.1234', 'Bob.5678', 'Cid.9'])
    expect(store().memberInput).toBe('')
    fail = true
    useGroupsStore.setState({ memberInput: 'Cid.9' })
    await store().addGroupMember()
    expect(store().memberInput).toBe('Cid.9')
    await store().removeGroupMember('Ann.1234')
    expect(store().draft.members).toEqual(['Bob.5678'])
  })

  it('applying exclusions keeps the ids that are numbers in the draft and in the pending list', () => {
    store().setDraft({ ...newDraft('roster'), exclusions: [1] })
    store().openExclusions()
    expect(store()).toMatchObject({ isExclusionsOpen: true, pendingExclusions: [1] })
    store().applyExclusions(['131329', 'abc', '', '17154'])
    expect(store()).toMatchObject({ isExclusionsOpen: false, pendingExclusions: [131329, 17154] })
    expect(store().draft.exclusions).toEqual([131329, 17154])
  })

  it('deleting a saved group asks the core; an unsaved one is just replaced by a new team', async () => {
    const fake = installFakeIpc({ delete_group: () => true, get_groups: () => [] })
    store().startDraft({ ...newDraft('guild'), name: 'unsaved' })
    await store().deleteGroup()
    expect(fake.calls).toEqual([])
    expect(store().draft).toEqual(newDraft('roster'))
    useGroupsStore.setState({ selectedGroupId: 7, draft: { ...newDraft('roster'), groupId: 7 } })
    await store().deleteGroup()
    expect(fake.calls.map((c) => c.cmd)).toEqual(['delete_group', 'get_groups'])
    expect(store()).toMatchObject({ selectedGroupId: null, draft: newDraft('roster') })
  })

  it('a slow detail of a group the user already left does not replace the one now selected', async () => {
    const slow = deferred<GroupDetail>()
    installFakeIpc({ get_group: ({ groupId }) => (groupId === 1 ? slow.promise : detail({ groupId: 2, name: 'second' })) })
    store().setSelectedGroupId(1)
    store().setSelectedGroupId(2)
    await vi.waitFor(() => expect(store().draft.name).toBe('second'))
    slow.resolve(detail({ groupId: 1, name: 'first' }))
    await new Promise((r) => setTimeout(r, 0))
    expect(store().draft).toMatchObject({ groupId: 2, name: 'second' })
  })
})

describe('player search', () => {
  it('searches once, 200 ms after the last change, with the trimmed text', async () => {
    vi.useFakeTimers()
    const fake = installFakeIpc({ local_logs_search_players: ({ query }) => [`${query}.1`] })
    store().setMemberInput('a')
    store().setMemberInput(' an ')
    vi.advanceTimersByTime(PLAYER_SEARCH_DELAY_MS - 1)
    expect(fake.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.calls).toEqual([{ cmd: 'local_logs_search_players', args: { query: 'an' } }])
    await vi.waitFor(() => expect(store().playerOptions).toEqual([{ label: 'an.1', value: 'an.1' }]))
    store().setMemberInput('  ')
    expect(store()).toMatchObject({ playerOptions: [], searchedPlayerQuery: null })
    await vi.advanceTimersByTimeAsync(PLAYER_SEARCH_DELAY_MS)
    expect(fake.calls).toHaveLength(1)
  })

  it('an earlier, slower answer never replaces the answer of a later search', async () => {
    const answers = new Map([['an', deferred<string[]>()], ['ann', deferred<string[]>()]])
    installFakeIpc({ local_logs_search_players: ({ query }) => answers.get(String(query))!.promise })
    const first = store().searchPlayers('an')
    const second = store().searchPlayers('ann')
    answers.get('ann')!.resolve(['Ann.1234'])
    await second
    expect(store()).toMatchObject({ playerOptions: [{ label: 'Ann.1234', value: 'Ann.1234' }], isSearchingPlayers: false })
    answers.get('an')!.resolve(['Andy.1', 'Ann.1234'])
    await first
    expect(store().playerOptions).toEqual([{ label: 'Ann.1234', value: 'Ann.1234' }])
    expect(store().searchedPlayerQuery).toBe('ann')
  })

  it('a failed search empties the suggestions without a toast', async () => {
    const error = vi.spyOn(toast, 'error')
    installFakeIpc({ local_logs_search_players: () => Promise.reject('database is locked') })
    useGroupsStore.setState({ playerOptions: [{ label: 'x', value: 'x' }] })
    await store().searchPlayers('an')
    expect(store().playerOptions).toEqual([])
    expect(error).not.toHaveBeenCalled()
  })
})

describe('import', () => {
  const imported = detail({ groupId: 12, name: 'Raid team 2' })
  const result = (over: Partial<GroupImportResult>): GroupImportResult => ({
    status: 'conflict',
    preview,
    group: null,
    conflictName: null,
    suggestedName: null,
    warning: null,
    ...over,
  })

  it.each([
    ['Import', {}, { convertMissingGuildToRoster: false, overrideExisting: false, renameTo: null }],
    ['Override', { overrideExisting: true }, { convertMissingGuildToRoster: false, overrideExisting: true, renameTo: null }],
    ['Import as New', { renameTo: 'Raid team 2' }, { convertMissingGuildToRoster: false, overrideExisting: false, renameTo: 'Raid team 2' }],
    ['Import as New without a suggestion', { renameTo: null }, { convertMissingGuildToRoster: false, overrideExisting: false, renameTo: null }],
    ['Import as Team', { convertMissingGuildToRoster: true }, { convertMissingGuildToRoster: true, overrideExisting: false, renameTo: null }],
  ])('%s sends the pasted text with %j', async (_, options, sent) => {
    const fake = installFakeIpc({ import_group: () => result({ status: 'conflict', conflictName: 'Raid team' }) })
    useGroupsStore.setState({ importText: 'eyJ4Ijox', isImportOpen: true })
    await store().importGroup(options)
    expect(fake.calls).toEqual([{ cmd: 'import_group', args: { input: { encoded: 'eyJ4Ijox', ...sent } } }])
  })

  it.each([
    ['conflict', result({ status: 'conflict', conflictName: 'Raid team', suggestedName: 'Raid team 2' })],
    ['missingGuild', result({ status: 'missingGuild', warning: "Guild 'Lost Guild' was not found in your local guild list" })],
  ])('a %s result stays for the dialog and changes nothing else', async (_, answer) => {
    installFakeIpc({ import_group: () => answer })
    const draft = { ...newDraft('roster'), name: 'mine' }
    useGroupsStore.setState({ importText: 'abc', isImportOpen: true, importPreview: preview, draft })
    await store().importGroup()
    expect(store()).toMatchObject({ importResult: answer, importText: 'abc', isImportOpen: true, importPreview: preview, draft, selectedGroupId: null })
  })

  it('an imported group becomes the draft and the selection; the dialog closes and clears', async () => {
    const success = vi.spyOn(toast, 'success')
    const fake = installFakeIpc({
      import_group: () => result({ status: 'imported', group: imported }),
      get_groups: () => [imported],
    })
    useGroupsStore.setState({ importText: 'abc', isImportOpen: true, importPreview: preview })
    await store().importGroup({ renameTo: 'Raid team 2' })
    expect(store()).toMatchObject({ selectedGroupId: 12, importText: '', importPreview: null, isImportOpen: false, groups: [imported] })
    expect(store().draft).toMatchObject({ groupId: 12, name: 'Raid team 2' })
    expect(fake.calls.map((c) => c.cmd)).toEqual(['import_group', 'get_groups'])
    expect(success).toHaveBeenCalledWith('Group imported')
  })

  it('a preview replaces the last result; an unreadable text clears both and shows the core text', async () => {
    const error = vi.spyOn(toast, 'error')
    let answer: () => unknown = () => preview
    installFakeIpc({ preview_group_import: () => answer() })
    useGroupsStore.setState({ importText: 'abc', importResult: result({}) })
    await store().previewImport()
    expect(store()).toMatchObject({ importPreview: preview, importResult: null })
    answer = () => {
      throw 'Invalid base64 payload'
    }
    await store().previewImport()
    expect(store()).toMatchObject({ importPreview: null, importResult: null })
    expect(error).toHaveBeenCalledWith('Invalid base64 payload')
  })
})

describe('loading', () => {
  it('loads the groups and guild options together and is busy until both answered', async () => {
    const guilds = deferred<unknown>()
    installFakeIpc({ get_groups: () => [detail()], get_group_guilds: () => guilds.promise })
    const done = store().loadInitialData()
    expect(store().isLoading).toBe(true)
    guilds.resolve([{ guildId: 'g1', name: 'Knights', tag: 'KN', emblemJson: null }])
    await done
    expect(store()).toMatchObject({ isLoading: false, guildOptions: [{ label: 'Knights [KN]', value: 'g1' }] })
    expect(store().groups).toHaveLength(1)
  })
})
