import { describe, expect, it } from 'vitest'
import {
  ENCOUNTERS, INSTABILITIES, MODES, PROFESSIONS, encounterPickerGroups, findEncounter, instabilityById,
  modeById, professionColor, professionIdOf, professionLabel, professionSlug,
} from '.'

describe('encounters', () => {
  it('holds the table: counts by section, the allowed set and the legendary modes', () => {
    expect(ENCOUNTERS).toHaveLength(172)
    const bySection: Record<string, number> = {}
    for (const e of ENCOUNTERS) bySection[e.section] = (bySection[e.section] ?? 0) + 1
    expect(bySection).toEqual({
      Raids: 53, Dungeons: 65, Fractals: 17, 'World vs World': 11, Golem: 10, Convergences: 10, 'Open World': 4, Unsupported: 2,
    })
    expect(ENCOUNTERS.filter((e) => !e.isAllowed)).toHaveLength(22)
    expect(ENCOUNTERS.filter((e) => e.LM).map((e) => e.name).sort()).toEqual(['Mount Balrior', 'Temple of Febe', 'Ura'])
    expect(ENCOUNTERS.filter((e) => e.LM).every((e) => e.NM && e.CM)).toBe(true)
    for (const e of ENCOUNTERS.filter((x) => x.section === 'Fractals' || x.section === 'Convergences')) {
      expect([e.name, e.NM, e.CM, e.LM]).toEqual([e.name, false, true, false])
    }
    const ids = ENCOUNTERS.map((e) => e.logId)
    expect(ids).toEqual([...ids].sort((a, b) => a - b))
    expect(new Set(ids).size).toBe(172)
  })

  it.each([
    [65536, 'Unsupported'],
    [16235, 'Keep Construct'],
    [7428, 'Aldus Stormbringer'],
    [23254, 'Ai, Elemental and Dark'],
    [-8, 'Ai, Elemental and Dark'],
    [27124, 'Kela'],
    [26142, 'Soto'],
    [26681, 'Soto'],
    [26716, 'Mount Balrior (C)'],
    ['131329', 'Vale Guardian'],
    [9603, "Kudu's Power Suit "],
    [424242, undefined],
    [null, undefined],
  ])('findEncounter(%s) is %s', (id, name) => {
    expect(findEncounter(id)?.name).toBe(name)
  })

  it('matches the telling rows', () => {
    expect(findEncounter(262917)).toMatchObject({ section: 'Raids', category: 'Core', subCategory: ['Core'], order: [0, 0, 0], NM: true, CM: true })
    expect(findEncounter(131328)).toMatchObject({ subCategory: ['Wing 1', 'Spirit Vale'], order: [1, 1, 0], isAllowed: false, CM: false })
    expect(findEncounter(131329)).toMatchObject({ order: [1, 1, 1], color: 'hot' })
    expect(findEncounter(262916)).toMatchObject({ subCategory: ['End of Dragons'], order: [4, 0, 4], color: 'eod' })
    expect(findEncounter(263426)).toMatchObject({ order: [5, 0, 2], NM: true, CM: true, LM: true })
    expect(findEncounter(7039)).toMatchObject({ section: 'Dungeons', category: 'Ascalon Catacombs', subCategory: ['Path 1', 'Path 2', 'Path 3'], color: 'core' })
    expect(findEncounter(0)).toMatchObject({ color: 'neutral', gameId: null, NM: true })
  })

  it('groups the pickers by section in the order sections first occur', () => {
    expect(encounterPickerGroups().map((g) => g.section)).toEqual([
      'Unsupported', 'Dungeons', 'Open World', 'Raids', 'Fractals', 'World vs World', 'Golem', 'Convergences',
    ])
    expect(encounterPickerGroups().flatMap((g) => g.encounters)).toHaveLength(150)
  })
})

describe('professions', () => {
  it('numbers specialisations from their core profession', () => {
    expect(PROFESSIONS).toHaveLength(45)
    expect(professionLabel(45)).toBe('Conduit')
    expect(professionColor('Conduit')).toBe('#b81515')
    expect(professionLabel(12)).toBe('Tempest')
    expect(professionSlug('37')).toBe('troubadour')
    expect([professionLabel(0), professionLabel(46), professionSlug(null)]).toEqual([null, null, null])
    expect(PROFESSIONS.filter((p) => p.keywords.includes('downstate')).map((p) => p.label)).toEqual([
      'Elementalist', 'Tempest', 'Weaver', 'Catalyst', 'Evoker',
    ])
  })

  it.each([
    ['ELEMENTALIST', 3],
    ['elementalist', 3],
    ['3', 3],
    ['Unknown', 0],
    ['', 0],
    ['willbender', 34],
  ])('professionIdOf(%s) is %i', (text, id) => {
    expect(professionIdOf(text)).toBe(id)
  })

  it.each([
    ['Catalyst', '#e8314c'],
    ['Dragonhunter', '#36aae2'],
    ['', '#888888'],
    ['catalyst', '#888888'],
  ])('the colour of %s is %s', (label, color) => {
    expect(professionColor(label)).toBe(color)
  })
})

describe('modes and instabilities', () => {
  it('reads modes by id', () => {
    expect(MODES.map((m) => m.acronym)).toEqual(['NM', 'CM', 'LM', 'EM', 'QP'])
    expect(modeById(3)?.acronym).toBe('EM')
    expect(modeById('5')).toBeUndefined()
    expect(modeById(null)?.acronym).toBe('NM')
  })

  it('links each instability to its page', () => {
    expect(INSTABILITIES).toHaveLength(17)
    expect(instabilityById(22277)).toEqual({
      id: 22277,
      name: 'No Pain, No Gain',
      link: 'https://wiki.guildwars2.com/wiki/Mistlock_Instability:_No_Pain,_No_Gain',
    })
    expect(instabilityById(1)).toBeUndefined()
  })
})
