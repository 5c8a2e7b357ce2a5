import { memo, useMemo } from 'react'
import { EMBLEM_ART, emblemFallbackText, emblemLayers, readEmblem } from './emblem'
import './emblems.css'

// An id the art lacks masks its layer away entirely rather than showing a
// solid square.
const NO_MASK = 'linear-gradient(transparent, transparent)'

export interface GuildEmblemProps {
  emblemJson: string | null | undefined
  tag?: string | null
  name?: string | null
  size?: 'small' | 'large'
}

/** A guild's emblem: three colour layers through masks, or its tag or initials when it has none. */
export const GuildEmblem = memo(function GuildEmblem({ emblemJson, tag, name, size = 'small' }: GuildEmblemProps) {
  const emblem = useMemo(() => readEmblem(emblemJson), [emblemJson])
  const box = `${size === 'large' ? 'size-20 text-base' : 'size-12 text-xs'} shrink-0 overflow-hidden rounded-lg bg-base-300 ${EMBLEM_ART}`
  const label = `Emblem of ${name || tag || 'guild'}`
  if (!emblem) {
    return (
      <div className={`${box} flex items-center justify-center font-bold`} role="img" aria-label={label} data-testid="guild-emblem">
        <span aria-hidden="true" className="truncate px-0.5">{emblemFallbackText(tag, name)}</span>
      </div>
    )
  }
  return (
    <div className={`${box} relative`} role="img" aria-label={label} data-testid="guild-emblem">
      {emblemLayers(emblem).map((layer) => {
        const mask = `var(${layer.mask}, ${NO_MASK})`
        const flip = layer.flipHorizontal || layer.flipVertical
        return (
          <span
            key={layer.key}
            data-layer={layer.key}
            className="absolute inset-0"
            style={{
              backgroundColor: layer.color ? `var(${layer.color}, transparent)` : 'transparent',
              maskImage: mask,
              WebkitMaskImage: mask,
              maskSize: '100% 100%',
              WebkitMaskSize: '100% 100%',
              maskRepeat: 'no-repeat',
              WebkitMaskRepeat: 'no-repeat',
              transform: flip ? `scale(${layer.flipHorizontal ? -1 : 1}, ${layer.flipVertical ? -1 : 1})` : undefined,
            }}
          />
        )
      })}
    </div>
  )
})
