import type { DeepPartial } from './types'

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function mergeValue(base: unknown, patch: unknown): unknown {
  if (patch === undefined) return base
  if (Array.isArray(patch)) {
    const result: unknown[] = Array.isArray(base) ? [...base] : []
    patch.forEach((item, i) => {
      result[i] = mergeValue(result[i], item)
    })
    return result
  }
  if (isPlainObject(patch)) {
    const result: Record<string, unknown> = isPlainObject(base) ? { ...base } : {}
    for (const [key, value] of Object.entries(patch)) {
      // defineProperty, so a member named "__proto__" stays a plain member
      Object.defineProperty(result, key, {
        value: mergeValue(Object.hasOwn(result, key) ? result[key] : undefined, value),
        enumerable: true,
        writable: true,
        configurable: true,
      })
    }
    return result
  }
  return patch
}

/**
 * Deep merge into a fresh value: objects member by member, arrays position by
 * position, an undefined new value keeps the old one, anything else replaces
 * it. Neither argument is changed. With no base the result is the patch alone.
 */
export function deepMerge<T>(base: T, patch: DeepPartial<T> | undefined): T
export function deepMerge(base: unknown, patch: unknown): unknown {
  return mergeValue(base, patch)
}
