import postcss from 'postcss'
import { describe, expect, it } from 'vitest'
import { dropDescendantStateHas, splitSelectorList } from './stateHasSelectors'

const run = (css: string) => postcss([dropDescendantStateHas()]).process(css, { from: undefined }).css

describe('the style step that drops :has() on a descendant state', () => {
  it.each([
    ['keeps the other alternatives of a rule', '.btn:focus-visible,.btn:has(:focus-visible){outline:2px}', '.btn:focus-visible{outline:2px}'],
    ['drops a rule with nothing else', '.toggle:has(:focus-visible){outline:2px}', ''],
    ['prunes the list of a :where() in a scope', '@scope(.join){:where(:scope>:focus,:scope>:has(:focus)){z-index:2}}', '@scope(.join){:where(:scope>:focus){z-index:2}}'],
    ['prunes a hover inside a :where()', ':where(:scope>.btn:hover,:scope>:has(.btn:hover)){z-index:1}', ':where(:scope>.btn:hover){z-index:1}'],
    ['drops a selector whose :is() keeps nothing', 'a:is(.x:has(:focus)),b{color:red}', 'b{color:red}'],
    ['keeps a :has() under :not(): dropping it would change what matches', '.filter:not(:has(:focus-visible)):has(:checked){color:red}', '.filter:not(:has(:focus-visible)):has(:checked){color:red}'],
    ['keeps a :has() on anything more than a state', '.tab:is(label:has(:checked:focus-visible)),.label:has(input){color:red}', '.tab:is(label:has(:checked:focus-visible)),.label:has(input){color:red}'],
    ['leaves rules with no :has() alone', '.a:focus,.b:hover{color:red}', '.a:focus,.b:hover{color:red}'],
  ])('%s', (_, css, expected) => {
    expect(run(css).replace(/\s+/g, '')).toBe(expected.replace(/\s+/g, ''))
  })

  it('splits a selector list at its own commas only', () => {
    expect(splitSelectorList(':is(a,b), [data-x="1,2"] , c\\,d')).toEqual([':is(a,b)', '[data-x="1,2"]', 'c\\,d'])
  })
})
