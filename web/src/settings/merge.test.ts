import { deepMerge } from './merge'

describe('deepMerge', () => {
  it.each<[string, unknown, unknown, unknown]>([
    ['merges objects member by member', { a: 1, b: { c: 2, d: 3 } }, { b: { d: 4, e: 5 } }, { a: 1, b: { c: 2, d: 4, e: 5 } }],
    ['keeps the old value for an undefined one', { a: 1, b: { c: 2 } }, { a: undefined, b: { c: undefined } }, { a: 1, b: { c: 2 } }],
    ['replaces with null', { a: { b: 1 } }, { a: null }, { a: null }],
    ['merges arrays position by position', [1, { a: 1, b: 2 }, 3], [9, { b: 8 }], [9, { a: 1, b: 8 }, 3]],
    ['extends a shorter array', [1], [undefined, 2, 3], [1, 2, 3]],
    ['merges arrays nested in objects', { l: [{ x: 1 }, { x: 2 }] }, { l: [undefined, { y: 3 }] }, { l: [{ x: 1 }, { x: 2, y: 3 }] }],
    ['replaces a value of another kind', { a: 'text', b: [1, 2] }, { a: { x: 1 }, b: { 0: 5 } }, { a: { x: 1 }, b: { 0: 5 } }],
    ['replaces an object with an array', { a: { 0: 'x' } }, { a: ['y'] }, { a: ['y'] }],
    ['starts from nothing', undefined, { a: { b: [1] } }, { a: { b: [1] } }],
    ['starts from null', null, { a: 1 }, { a: 1 }],
    ['keeps the base for an undefined patch', { a: 1 }, undefined, { a: 1 }],
  ])('%s', (_, base, patch, expected) => {
    expect(deepMerge(base, patch as never)).toEqual(expected)
  })

  it('changes neither argument', () => {
    const base = { a: { b: [1, { c: 2 }] } }
    const patch = { a: { b: [undefined, { d: 3 }] } }
    const baseCopy = structuredClone(base)
    const patchCopy = structuredClone(patch)
    const merged = deepMerge(base, patch as never)
    expect(base).toEqual(baseCopy)
    expect(patch).toEqual(patchCopy)
    expect(merged.a).not.toBe(base.a)
    expect(merged.a.b).not.toBe(base.a.b)
  })

  it('keeps a member named "__proto__" a plain member', () => {
    const patch = JSON.parse('{"__proto__": {"polluted": true}}')
    const merged = deepMerge({} as Record<string, unknown>, patch) as Record<string, unknown>
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype)
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
    expect(Object.getOwnPropertyDescriptor(merged, '__proto__')?.value).toEqual({ polluted: true })
  })
})
