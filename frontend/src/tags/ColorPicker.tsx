import { useEffect, useMemo, useState } from 'react'
import { HslaColorPicker } from 'react-colorful'
import { Tabs } from 'radix-ui'
import { invoke } from '../bridge'
import { hexToHsla, hslaText, hslToHex, paletteColors, parseColor, type Hsla } from './color'

const PALETTE = paletteColors()
const fallback: Hsla = { h: 40, s: 44, l: 59, a: 1 }

function Swatch({ color, onPick }: { color: string; onPick: (color: string) => void }) {
  return (
    <button
      type="button"
      aria-label={`Use colour ${color}`}
      title={color}
      className="size-5 rounded border border-base-300"
      style={{ backgroundColor: color }}
      onClick={() => onPick(color)}
    />
  )
}

/** The colour picker of the tag and group editors; every change hands over an "hsla(...)" text. */
export function ColorPicker({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  const color = useMemo(() => parseColor(value) ?? fallback, [value])
  const [hex, setHex] = useState(() => hslToHex(color.h, color.s, color.l))
  const [recent, setRecent] = useState<string[]>([])

  useEffect(() => setHex(hslToHex(color.h, color.s, color.l)), [color])
  useEffect(() => {
    let shown = true
    invoke<string[]>('tags_get_colors')
      .then((colors) => shown && setRecent(Array.isArray(colors) ? colors : []))
      .catch((error) => console.error('Failed to load recent colours', error))
    return () => {
      shown = false
    }
  }, [])

  const emit = (next: Hsla) => onChange(hslaText(next))
  const pick = (text: string) => {
    const parsed = parseColor(text)
    if (parsed) emit(parsed)
  }
  const channels: Array<{ key: keyof Hsla; label: string; max: number; step: number }> = [
    { key: 'h', label: 'H', max: 360, step: 1 },
    { key: 's', label: 'S', max: 100, step: 1 },
    { key: 'l', label: 'L', max: 100, step: 1 },
    { key: 'a', label: 'A', max: 1, step: 0.01 },
  ]

  return (
    <div className="flex flex-col gap-2" data-testid="color-picker">
      <Tabs.Root defaultValue="picker">
        <Tabs.List className="tabs tabs-border" aria-label="Colour">
          <Tabs.Trigger value="picker" className="tab data-[state=active]:tab-active">
            Picker
          </Tabs.Trigger>
          <Tabs.Trigger value="palette" className="tab data-[state=active]:tab-active">
            Palette
          </Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="picker" className="flex flex-col gap-2 pt-2">
          <div className="flex gap-3">
            <HslaColorPicker color={color} onChange={emit} style={{ width: 180, height: 140 }} />
            <div className="flex flex-1 flex-col gap-1">
              <div className="flex items-center gap-2">
                <span className="size-6 rounded border border-base-300" style={{ backgroundColor: value }} />
                <code className="text-xs">{hslaText(color)}</code>
              </div>
              <label className="flex items-center gap-2 text-sm">
                Hex
                <input
                  className="input input-xs w-24"
                  value={hex}
                  onChange={(event) => {
                    setHex(event.target.value)
                    const parsed = hexToHsla(event.target.value)
                    if (parsed) emit(parsed)
                  }}
                />
              </label>
              {channels.map((channel) => (
                <div key={channel.key} className="flex items-center gap-2 text-sm">
                  <label className="w-3" htmlFor={`channel-${channel.key}`}>
                    {channel.label}
                  </label>
                  <input
                    id={`channel-${channel.key}`}
                    type="number"
                    className="input input-xs w-16"
                    min={0}
                    max={channel.max}
                    step={channel.step}
                    value={Math.round(color[channel.key] * 100) / 100}
                    onChange={(event) => {
                      const n = Number(event.target.value)
                      if (Number.isFinite(n)) emit({ ...color, [channel.key]: Math.min(channel.max, Math.max(0, n)) })
                    }}
                  />
                  <input
                    type="range"
                    aria-label={`${channel.label} slider`}
                    className="range range-xs flex-1"
                    min={0}
                    max={channel.max}
                    step={channel.step}
                    value={color[channel.key]}
                    onChange={(event) => emit({ ...color, [channel.key]: Number(event.target.value) })}
                  />
                </div>
              ))}
            </div>
          </div>
        </Tabs.Content>
        <Tabs.Content value="palette" className="pt-2">
          <div className="grid w-fit grid-cols-20 gap-0.5">
            {PALETTE.map((swatch, i) => (
              <Swatch key={swatch + "-" + i} color={swatch} onPick={pick} />
            ))}
          </div>
        </Tabs.Content>
      </Tabs.Root>
      {recent.length > 0 && (
        <div>
          <div className="text-xs opacity-70">Recently Used</div>
          <div className="flex flex-wrap gap-1">
            {recent.map((swatch, i) => (
              <Swatch key={swatch + "-" + i} color={swatch} onPick={pick} />
            ))}
          </div>
        </div>
      )}
    </div>
  )
}
