/**
 * A window.matchMedia for jsdom that answers width and colour-scheme queries
 * from the given values, and lets a test change the width later.
 */
export function stubMedia({ width = 1280, prefersDark = false } = {}) {
  const lists = new Set<{ query: string; list: MediaQueryList; listeners: Set<() => void> }>()
  const evaluate = (query: string) => {
    const max = /max-width:\s*(\d+)px/.exec(query)
    if (max) return width <= Number(max[1])
    if (query.includes('prefers-color-scheme: dark')) return prefersDark
    return false
  }
  vi.stubGlobal('matchMedia', (query: string) => {
    const listeners = new Set<() => void>()
    const list = {
      media: query,
      get matches() {
        return evaluate(query)
      },
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
      onchange: null,
    } as unknown as MediaQueryList
    lists.add({ query, list, listeners })
    return list
  })
  return {
    setWidth(next: number) {
      width = next
      for (const { listeners } of lists) for (const fn of listeners) fn()
    },
  }
}
