/** A version's runs of digits as numbers; anything else separates them. */
function versionParts(version: string): number[] {
  return (version.match(/\d+/g) ?? []).map(Number)
}

/** True when `a` is an older version than `b`; a missing position counts as 0. */
export function isOlderVersion(a: string, b: string): boolean {
  const left = versionParts(a)
  const right = versionParts(b)
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const l = left[i] ?? 0
    const r = right[i] ?? 0
    if (l !== r) return l < r
  }
  return false
}
