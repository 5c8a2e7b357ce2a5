import type { ReactNode } from 'react'
import type { LucideIcon } from 'lucide-react'
import {
  ArrowUpDown, BicepsFlexed, BookOpen, Bot, Bug, Calendar, Castle, ChartColumn, ChartPie, Check, ChevronDown,
  ChevronsDown, Clock, Copy, Crosshair, Disc, Download, Ellipsis, ExternalLink, Eye, EyeOff, FileChartColumn,
  Folder, Funnel, Globe, GraduationCap, GripVertical, Heart, HeartPulse, Hexagon, Hourglass, House, Import, Info,
  Key, Landmark, LoaderCircle, Mail, Minus, Monitor, Orbit, PanelLeft, Pencil, Pipette, Plus, RefreshCw, Rss, Save,
  ScrollText, Search, Settings, Share2, Skull, Star, StarHalf, Swords, Tag, Timer, Trash, Trees, TriangleExclamationPoint,
  Upload, User, UserPlus, Users, X, Zap, FileClock,
} from 'lucide-react'
import { markerDrawings, mascotDrawings } from './mascot'
import { PROFESSION_FAMILIES, professionDrawing, professionImageUrl } from './professions'
import { svgAttributes, svgImageUrl } from './svgImage'

/** One named drawing: its label, the accessible name it carries, and how it draws at a size. */
export interface IconEntry {
  label: string
  /** The drawing's own accessible label (differs from the label for the mascots and quickness). */
  ariaLabel: string
  draw: (size: number) => ReactNode
  /** The same drawing as an image address, for drawings that keep their own colours (made once, when first asked). */
  imageUrl?: () => string
  /**
   * The drawing in one colour (a CSS colour) as an image address, for
   * drawings of a single colour (made once per colour, when first asked);
   * empty when the drawing cannot be had as one.
   */
  imageIn?: (colour: string) => string
}

type Drawing = ((size: number) => ReactNode) & { imageIn?: (colour: string) => string }

type IconNode = Array<[tag: string, attributes: Record<string, string | number>]>

// The shapes a lucide component draws: its outer render only names them.
function lucideShapes(Component: LucideIcon): IconNode | null {
  const outer = Component as unknown as { render?: (props: object, ref: null) => { props?: { icon?: { node?: unknown } } } }
  const node = outer.render?.({}, null)?.props?.icon?.node
  return Array.isArray(node) && node.every((n) => Array.isArray(n) && typeof n[0] === 'string') ? (node as IconNode) : null
}

/** A lucide drawing in `colour`, drawn as lucide draws it, as an image address; '' when its shapes cannot be read. */
export function lucideImageUrl(Component: LucideIcon, filled: boolean, colour: string): string {
  const shapes = lucideShapes(Component)
  if (!shapes) return ''
  const body = shapes.map(([tag, { key: _, ...own }]) => `<${tag} ${svgAttributes(own)}/>`).join('')
  const root = svgAttributes({
    xmlns: 'http://www.w3.org/2000/svg', viewBox: '0 0 24 24', style: `color:${colour}`, fill: filled ? 'currentColor' : 'none',
    stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
  })
  return svgImageUrl(`<svg ${root}>${body}</svg>`)
}

function lucide(Component: LucideIcon, props: { fill?: string } = {}): Drawing {
  const draw: Drawing = (size) => <Component width={size} height={size} aria-hidden="true" {...props} />
  const made = new Map<string, string>()
  draw.imageIn = (colour) => {
    let url = made.get(colour)
    if (url === undefined) made.set(colour, (url = lucideImageUrl(Component, props.fill !== undefined, colour)))
    return url
  }
  return draw
}

const interfaceIcons: Array<[key: string, label: string, draw: Drawing]> = [
  ['group', 'Group', lucide(Users)],
  ['guild', 'Guild', lucide(Castle)],
  ['grip', 'Grip', lucide(GripVertical)],
  ['home', 'Home', lucide(House)],
  ['ellipsis', 'Ellipsis', lucide(Ellipsis)],
  ['edit', 'Edit', lucide(Pencil)],
  ['import', 'Import', lucide(Import)],
  ['export', 'Export', lucide(Share2)],
  ['profile_plus', 'Profile plus', lucide(UserPlus)],
  ['clock', 'Clock', lucide(Clock)],
  ['color_picker', 'Color Picker', lucide(Pipette)],
  ['bar_chart', 'Bar Chart', lucide(ChartColumn)],
  ['patches', 'Patches', lucide(FileClock)],
  ['rss', 'RSS', lucide(Rss)],
  ['raid', 'Raids', lucide(Swords)],
  ['fractal', 'Fractals', lucide(Hexagon)],
  ['convergence', 'Convergence', lucide(Orbit)],
  ['dungeon', 'Dungeons', lucide(Landmark)],
  ['golem', 'Golem', lucide(Bot)],
  ['open_world', 'Open World', lucide(Trees)],
  ['record', 'Record', lucide(Disc)],
  ['encounter', 'Encounter', lucide(Skull)],
  ['general_encounter', 'General Encounter', lucide(Crosshair)],
  ['key', 'Key', lucide(Key)],
  ['book', 'Changelog', lucide(BookOpen)],
  ['angle_down', 'Angle Down', lucide(ChevronDown)],
  ['arrows_up_down', 'Sort', lucide(ArrowUpDown)],
  ['checkmark', 'Check', lucide(Check)],
  ['close', 'Close', lucide(X)],
  ['link', 'External Link', lucide(ExternalLink)],
  ['eye_hide', 'Hide', lucide(EyeOff)],
  ['eye_show', 'Show', lucide(Eye)],
  ['upload', 'Upload File', lucide(Upload)],
  ['filter', 'Filter', lucide(Funnel)],
  ['floppy_disk', 'Save', lucide(Save)],
  ['statistics', 'Statistics', lucide(ChartPie)],
  ['minus', 'Minus', lucide(Minus)],
  ['plus', 'Plus', lucide(Plus)],
  ['search', 'Search', lucide(Search)],
  ['share', 'Share', lucide(Share2)],
  ['delete', 'Delete', lucide(Trash)],
  ['refresh', 'Refresh', lucide(RefreshCw)],
  ['settings', 'Settings', lucide(Settings)],
  ['hourglass', 'Hourglass', lucide(Hourglass)],
  ['profile', 'Profile', lucide(User)],
  ['log', 'Log', lucide(ScrollText)],
  ['sidebar', 'Sidebar', lucide(PanelLeft)],
  ['star', 'Star', lucide(StarHalf)],
  ['star_full', 'Star Full', lucide(Star, { fill: 'currentColor' })],
  ['star_empty', 'Star Empty', lucide(Star)],
  ['loading', 'Loading', lucide(LoaderCircle)],
  ['desktop', 'Desktop', lucide(Monitor)],
  ['website', 'Website', lucide(Globe)],
  ['download', 'Download', lucide(Download)],
  ['discord', 'Discord', markerDrawings.discord],
  ['info', 'Info', lucide(Info)],
  ['copy', 'Copy', lucide(Copy)],
  ['mail', 'Mail', lucide(Mail)],
  ['angle_down_double', 'Angle Double', lucide(ChevronsDown)],
  ['calendar', 'Calendar', lucide(Calendar)],
  ['triangle_alert', 'Warning', lucide(TriangleExclamationPoint)],
  ['mastery', 'Mastery', lucide(GraduationCap)],
  ['debug', 'Debug', lucide(Bug)],
  ['tag', 'Tag', lucide(Tag)],
  ['catmander', 'Catmander', markerDrawings.catmander],
  ['commander', 'Commander', markerDrawings.commander],
  ['folder', 'Folder', lucide(Folder)],
  ['view_ei', 'View Elite Insights Report', lucide(FileChartColumn)],
  ['heart', 'Heart', lucide(Heart)],
]

const mascots: Array<[string, string]> = [
  ['mascot_heart', 'Mascot Heart'],
  ['mascot_coloured', 'Mascot Coloured'],
  ['mascot_coloured_outline', 'Mascot Coloured Outline'],
  ['mascot_spinner', 'Mascot Spinner'],
  ['mascot_inverted', 'Mascot Inverted'],
  ['mascot_outline', 'Mascot Outline'],
]

const boons: Array<[key: string, label: string, ariaLabel: string, draw: Drawing]> = [
  ['might', 'Might', 'Might', lucide(BicepsFlexed)],
  ['regeneration', 'Regeneration', 'Regeneration', lucide(HeartPulse)],
  ['quickness', 'quickness', 'Quickness', lucide(Zap)],
  ['alacrity', 'Alacrity', 'Alacrity', lucide(Timer)],
]

function capitalised(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1)
}

function buildRegistry(): Map<string, IconEntry> {
  const registry = new Map<string, IconEntry>()
  for (const [core, specs] of PROFESSION_FAMILIES) {
    ;[core, ...specs].forEach((name, generation) => {
      const label = capitalised(name)
      let url: string | undefined
      const imageUrl = () => (url ??= professionImageUrl(name, core, generation))
      registry.set(name, { label, ariaLabel: label, draw: professionDrawing(name, core, generation), imageUrl })
    })
  }
  for (const [key, label, draw] of interfaceIcons) registry.set(key, { label, ariaLabel: label, draw, imageIn: draw.imageIn })
  for (const [key, label] of mascots) registry.set(key, { label, ariaLabel: 'Mascot', draw: mascotDrawings[key] })
  for (const [key, label, ariaLabel, draw] of boons) registry.set(key, { label, ariaLabel, draw, imageIn: draw.imageIn })
  return registry
}

/** Every icon of the interface by key. */
export const ICONS: ReadonlyMap<string, IconEntry> = buildRegistry()

/** The profession of a profession or specialisation key (for its colour), else undefined. */
export function professionOfIcon(key: string): string | undefined {
  for (const [core, specs] of PROFESSION_FAMILIES) {
    if (core === key || specs.includes(key)) return core
  }
  return undefined
}
