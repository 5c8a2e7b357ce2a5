export type Section =
  | 'Unsupported'
  | 'Raids'
  | 'Fractals'
  | 'Open World'
  | 'World vs World'
  | 'Golem'
  | 'Convergences'
  | 'Dungeons'

export interface Encounter {
  logId: number
  name: string
  section: Section
  category: string
  subCategory?: string[]
  order?: [number, number, number]
  color: string
  isAllowed: boolean
  NM: boolean
  CM: boolean
  LM: boolean
  /** The creatures that make up the encounter (game id as text to name); null where not known. */
  gameId: null | [] | [Record<string, string>]
}

type Row = [logId: number, name: string, extra?: Partial<Encounter>]

const NOT_ALLOWED = new Set([
  'Spirit Vale', 'Salvation Pass', 'Stronghold of the Faithful', 'Bastion of the Penitent', 'Hall of Chains',
  'Mythwright Gambit', 'The Key of Ahdashim', 'Mount Balrior', "Guardian's Glade", 'Nightmare', 'Shattered Observatory',
  'Sunqua Peak', 'Silent Surf', 'Soto', 'Mount Balrior (C)', 'Massive Golem 10M', 'Massive Golem 4M',
  'Massive Golem 1M', 'Vital Golem', 'Average Golem', 'Condition Golem', 'Power Golem',
])
const LEGENDARY = new Set(['Temple of Febe', 'Mount Balrior', 'Ura'])
// Raid bosses with a challenge mode (the whole-wing entries have none).
const RAID_CM = new Set([
  'Cairn', 'Mursaat Overseer', 'Samarog', 'Deimos', 'Soulless Horror', 'Dhuum', 'Conjured Amalgamate', 'Twin Largos',
  'Qadim', 'Adina', 'Sabir', 'Qadim the Peerless', 'Fraenir of Jormag', 'Voice & Claw', 'Boneskinner',
  'Whisper of Jormag', 'Cold War', 'Aetherblade Hideout', 'Xunlai Jade Junkyard', 'Kaineng Overlook',
  'Harvest Temple', "Old Lion's Court", 'Cosmic Observatory', 'Temple of Febe', 'Mount Balrior', 'Greer', 'Decima',
  'Ura', 'Kela',
])

const EXPANSION_KEY: Record<string, string> = {
  Core: 'core',
  'Heart of Thorns': 'hot',
  'Path of Fire': 'pof',
  'Icebrood Saga': 'ibs',
  'End of Dragons': 'eod',
  'Secrets of the Obscure': 'soto',
  'Janthir Wilds': 'jw',
  'Visions of Eternity': 'voe',
}
const EXPANSION_RANK: Record<string, number> = {
  Core: 0,
  'Heart of Thorns': 1,
  'Path of Fire': 2,
  'Icebrood Saga': 3,
  'End of Dragons': 4,
  'Secrets of the Obscure': 5,
  'Janthir Wilds': 6,
  'Visions of Eternity': 7,
}

const creatures = (map: Record<string, string>): [Record<string, string>] => [map]
const all: Encounter[] = []

function add(section: Section, category: string, rows: Row[], base: (row: Row, index: number) => Partial<Encounter>) {
  rows.forEach((row, index) => {
    const [logId, name, extra] = row
    const entry: Encounter = {
      logId,
      name,
      section,
      category,
      color: 'core',
      isAllowed: !NOT_ALLOWED.has(name),
      NM: true,
      CM: false,
      LM: false,
      gameId: null,
      ...base(row, index),
      ...extra,
    }
    if (LEGENDARY.has(name) && section === 'Raids') Object.assign(entry, { NM: true, CM: true, LM: true })
    all.push(entry)
  })
}

// --- Unsupported ---
add('Unsupported', 'Unknown', [[0, 'Unknown']], () => ({ color: 'neutral' }))
add('Unsupported', 'Unsupported', [[65536, 'Unsupported']], () => ({ color: 'neutral' }))

// --- Raids ---
function wing(expansion: string, wingNo: number, wingName: string, rows: Row[]) {
  add('Raids', expansion, rows, ([, name], index) => ({
    subCategory: ['Wing ' + wingNo, wingName],
    order: [EXPANSION_RANK[expansion], wingNo, index],
    color: EXPANSION_KEY[expansion],
    CM: RAID_CM.has(name),
  }))
}
function strikes(expansion: string, rows: Row[], firstRank = 1) {
  add('Raids', expansion, rows, ([, name], index) => ({
    subCategory: [expansion],
    order: [EXPANSION_RANK[expansion], 0, index + firstRank],
    color: EXPANSION_KEY[expansion],
    CM: RAID_CM.has(name),
  }))
}
strikes('Core', [
  [262917, "Old Lion's Court"],
], 0)
wing('Heart of Thorns', 1, 'Spirit Vale', [
  [131328, 'Spirit Vale'],
  [131329, 'Vale Guardian', { gameId: creatures({ '15438': 'Vale Guardian', '16420': 'Green Guardian', '15433': 'Red Guardian', '15431': 'Blue Guardian' }) }],
  [131330, 'Gorseval'],
  [131331, 'Sabetha'],
  [131332, 'Spirit Race'],
])
wing('Heart of Thorns', 2, 'Salvation Pass', [[131584, 'Salvation Pass'], [131585, 'Slothasor'], [131586, 'Bandit Trio'], [131587, 'Matthias']])
wing('Heart of Thorns', 3, 'Stronghold of the Faithful', [
  [131840, 'Stronghold of the Faithful'],
  [131841, 'Escort'],
  [131842, 'Keep Construct', { gameId: creatures({ '16235': 'Keep Construct' }) }],
  [131843, 'Twisted Castle'],
  [131844, 'Xera'],
])
wing('Heart of Thorns', 4, 'Bastion of the Penitent', [
  [132096, 'Bastion of the Penitent'],
  [132097, 'Cairn'],
  [132098, 'Mursaat Overseer'],
  [132099, 'Samarog'],
  [132100, 'Deimos'],
])
wing('Path of Fire', 5, 'Hall of Chains', [
  [132352, 'Hall of Chains'],
  [132353, 'Soulless Horror'],
  [132354, 'River of Souls'],
  [132355, 'Broken King'],
  [132356, 'Soul Eater'],
  [132357, 'Eyes of Judgement/Fate'],
  [132358, 'Dhuum'],
])
wing('Path of Fire', 6, 'Mythwright Gambit', [[132608, 'Mythwright Gambit'], [132609, 'Conjured Amalgamate'], [132610, 'Twin Largos'], [132611, 'Qadim']])
wing('Path of Fire', 7, 'The Key of Ahdashim', [[132864, 'The Key of Ahdashim'], [132865, 'Adina'], [132866, 'Sabir'], [132867, 'Qadim the Peerless']])
strikes('Icebrood Saga', [
  [262657, 'Icebrood Construct'],
  [262658, 'Fraenir of Jormag'],
  [262659, 'Voice & Claw'],
  [262660, 'Boneskinner'],
  [262661, 'Whisper of Jormag'],
  [262662, 'Cold War'],
])
strikes('End of Dragons', [
  [262913, 'Aetherblade Hideout'],
  [262914, 'Xunlai Jade Junkyard'],
  [262915, 'Kaineng Overlook'],
  [262916, 'Harvest Temple', { gameId: creatures({ '-17': 'The Dragon Void Zhaitan' }) }],
])
strikes('Secrets of the Obscure', [
  [263425, 'Cosmic Observatory'],
  [263426, 'Temple of Febe', { gameId: creatures({ '25989': 'Cerus' }) }],
])
wing('Janthir Wilds', 8, 'Mount Balrior', [[133120, 'Mount Balrior'], [133121, 'Greer'], [133122, 'Decima'], [133123, 'Ura']])
strikes('Visions of Eternity', [
  [263681, 'Kela', { gameId: creatures({ '27124': 'Kela' }) }],
  [263697, "Guardian's Glade", { gameId: creatures({ '27124': 'Kela' }) }],
])

// --- Fractals ---
function fractal(instance: string, rows: Row[]) {
  add('Fractals', instance, rows, () => ({ NM: false, CM: true }))
}
fractal('Nightmare', [[196864, 'Nightmare'], [196865, 'MAMA'], [196866, 'Siax'], [196867, 'Ensolyss']])
fractal('Shattered Observatory', [[197120, 'Shattered Observatory'], [197121, 'Skorvald'], [197122, 'Artsariiv'], [197123, 'Arkk']])
fractal('Sunqua Peak', [
  [197376, 'Sunqua Peak'],
  [197377, 'Ai, Elemental and Dark', { gameId: creatures({ '23254': 'Ai, Elemental', '-8': 'Ai, Dark' }) }],
  [197378, 'Ai, Elemental', { gameId: creatures({ '23254': 'Ai, Elemental' }) }],
  [197379, 'Ai, Dark', { gameId: creatures({ '-8': 'Ai, Dark' }) }],
])
fractal('Silent Surf', [[197632, 'Silent Surf'], [197633, 'Kanaxai']])
fractal('Lonely Tower', [[197889, 'Cerus and Deimos'], [197890, 'Eparch']])
fractal('Kinfall', [[198145, 'Whispering Shadow']])

// --- Open World ---
const openWorld: Array<[number, string, string, string]> = [
  [262401, 'Freezie', 'Core', 'Wintersday'],
  [393729, 'Mordremoth', 'Heart of Thorns', "Dragon's Stand"],
  [328705, 'Soo-Won', 'End of Dragons', "Dragon's End"],
  [26286, 'Valravn', 'Janthir Wilds', 'Janthir Syntri'],
]
for (const [id, name, expansion, area] of openWorld) {
  add('Open World', expansion, [[id, name]], () => ({ subCategory: [area], color: EXPANSION_KEY[expansion] }))
}

// --- World vs World ---
add('World vs World', 'Borderlands', [[458752, 'Eternal Battlegrounds'], [459008, 'Green Borderlands'], [459264, 'Blue Borderlands'], [459520, 'Red Borderlands']], () => ({}))
add('World vs World', 'Obsidian Sanctum', [[459776, 'Obsidian Sanctum']], () => ({}))
add('World vs World', 'Edge of the Mists', [[460032, 'Edge of the Mists']], () => ({}))
add('World vs World', 'Armistice Bastion', [[460288, 'Armistice Bastion']], () => ({}))
add('World vs World', 'Guild Halls', [[460544, 'Gilded Hollow'], [460800, 'Lost Precipice'], [461056, 'Windswept Haven'], [461312, 'Isle of Reflection']], () => ({}))

// --- Golem ---
const golems: Array<[number, string, string]> = [
  [524545, 'Massive Golem 10M', 'Massive'],
  [524546, 'Massive Golem 4M', 'Massive'],
  [524547, 'Massive Golem 1M', 'Massive'],
  [524548, 'Vital Golem', 'Vital'],
  [524549, 'Average Golem', 'Average'],
  [524550, 'Standard Golem', 'Standard'],
  [524551, 'Condition Golem', 'Condition'],
  [524552, 'Power Golem', 'Power'],
  [524553, 'Large Golem', 'Large'],
  [524554, 'Medium Golem', 'Medium'],
]
for (const [id, name, kind] of golems) add('Golem', kind, [[id, name]], () => ({}))

// --- Convergences ---
const sotoBosses = { '26142': 'Demon Knight', '26126': 'Sorrow', '26106': 'Dreadwing', '26146': 'Hell Sister', '26681': 'Umbriel' }
const convergence = (expansion: string, rows: Row[]) =>
  add('Convergences', expansion, rows, () => ({ color: EXPANSION_KEY[expansion], NM: false, CM: true }))
convergence('Secrets of the Obscure', [
  [590080, 'Soto', { gameId: creatures(sotoBosses) }],
  [590081, 'Demon Knight', { gameId: creatures({ '26142': 'Demon Knight' }) }],
  [590082, 'Sorrow'],
  [590083, 'Dreadwing'],
  [590084, 'Hell Sister'],
  [590085, 'Umbriel'],
])
convergence('Janthir Wilds', [
  [590336, 'Mount Balrior (C)', { gameId: creatures({ '26889': 'Greer', '26720': 'Decima', '26716': 'Ura' }) }],
  [590337, 'Greer (C)'],
  [590338, 'Decima (C)'],
  [590339, 'Ura (C)'],
])

// --- Dungeons ---
const dungeon = (instance: string, rows: Row[]) => add('Dungeons', instance, rows, () => ({ subCategory: ['?'] }))
dungeon('Ascalon Catacombs', [
  [1691, 'King Adelbern'],
  [7018, 'The Howling King'],
  [7039, 'Spider Queen', { subCategory: ['Path 1', 'Path 2', 'Path 3'], gameId: creatures({ '7039': 'Spider Queen' }) }],
  [7041, 'Cave Troll'],
  [9077, 'The Ghost Eater'],
  [9078, 'Colossus Rumblus'],
  [9115, 'Lieutenant Kholer'],
])
dungeon('Cadecus Manor', [
  [8866, 'Wahlen'], [8867, 'Bloody Victoria'], [8868, 'Gunpowder Morgan'], [8869, 'Frost'], [8871, 'Bridgette'],
  [8872, 'Mad Martha'], [8888, 'Sure-shot Seamus'], [9348, 'Turmaine'], [9367, 'Hunting Hound'], [9433, 'Vallog'],
])
dungeon('Twilight Arbor', [[3190, 'Fyonna'], [3195, 'Leurent'], [7339, 'Malrona'], [51028, 'Nightmare Tree (Gadget)']])
dungeon("Sorrow's Embrace", [[6450, 'Destroyer of Worlds'], [6764, 'Foreman Kreutzerova'], [9440, 'Tazza'], [34450, 'The Iron Forgeman (Gadget)']])
dungeon('Citadel of Flame', [
  [7082, 'Legendary Searing Effigy', { gameId: creatures({ '7082': 'Legendary Searing Effigy', '7428': 'Aldus Stormbringer' }) }],
  [7322, 'Tribune Burntclaw'],
  [10268, 'United Ooze'],
  [39459, 'Gaheron Baelfire (Gadget)'],
])
dungeon('Honor of the Waves', [
  [4421, 'Ginva the Butcher'], [4423, 'Wollam the Plunderer'], [4424, 'Sorge the Zealot'],
  [7337, "Kodan's Bane, Huntsman of Jormag"], [7428, 'Aldus Stormbringer'], [7475, 'Fimbul'],
  [7524, 'Legendary Jaddeor Icefist'], [7525, 'Legendary Balgren Creedbreaker'], [7528, 'Andal the Thug'],
  [10937, 'Legendary Svanigandr'],
])
dungeon('Crucible of Eternity', [
  [4103, "Kudu's Monster"], [4104, 'Kudu'], [7611, 'Subject Alpha'], [9603, "Kudu's Power Suit "],
  [10130, 'Mark T-B34RC3'], [10218, 'Bjarl the Rampager'], [10337, 'Evolved Husk'], [10404, 'Evolved Destroyer'],
])
dungeon('The Ruined City of Arah', [
  [7931, 'Giganticus Lupicus'], [8515, 'Wraithlord'], [9251, 'Jotun Stargazer'], [9589, 'Ancient Ooze'],
  [9803, 'Korga the Mighty'], [10434, 'Kaisar, High Priest of Balthazar'], [10435, 'Simin, High Priestess of Dwayna'],
  [10437, 'Farnaz, High Priestess of Lyssa'], [10438, 'Vahid, High Priest of Melandru'], [10443, 'Operative Belka'],
  [10499, 'Berserker Abomination'], [10532, 'Alphard, Serpent of the Waves'], [10578, 'Legendary Giant'],
  [10580, 'Operative Brie'], [10593, "Wraithlord's Crusher"], [10700, "Wraithlord's Mage Crusher"],
  [10771, 'Bloodstone Shard'], [10800, 'Shoggroth'],
])

/** Every encounter, in ascending order of its id (the table order). */
export const ENCOUNTERS: readonly Encounter[] = all.sort((a, b) => a.logId - b.logId)

const byId = new Map(ENCOUNTERS.map((e) => [e.logId, e]))

/** The encounter keyed by `id`, else the first (in table order) listing it among its creatures. */
export function findEncounter(id: number | string | null | undefined): Encounter | undefined {
  if (id === null || id === undefined || id === '') return undefined
  const numeric = Number(id)
  if (!Number.isInteger(numeric)) return undefined
  const keyed = byId.get(numeric)
  if (keyed) return keyed
  const text = String(numeric)
  return ENCOUNTERS.find((e) => e.gameId?.[0] !== undefined && text in e.gameId[0])
}

/** The allowed encounters grouped by section, sections in the order they first occur. */
export function encounterPickerGroups(): Array<{ section: Section; encounters: Encounter[] }> {
  const groups = new Map<Section, Encounter[]>()
  for (const e of ENCOUNTERS) {
    if (!e.isAllowed) continue
    if (!groups.has(e.section)) groups.set(e.section, [])
    groups.get(e.section)!.push(e)
  }
  return [...groups].map(([section, encounters]) => ({ section, encounters }))
}
