import { persistentAtom } from '@nanostores/persistent'

export type Theme = 'light' | 'dark' | 'system'

export const $theme = persistentAtom<Theme>('theme', 'system', {
  decode: (value) => (value === 'light' || value === 'dark' ? value : 'system'),
  encode: (value) => value,
})

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
}

/**
 * Puts the theme class on <html>. "system" is resolved once from the browser's
 * preference and stored, so later loads keep it until the user toggles.
 */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement
  root.classList.remove('light', 'dark')
  if (theme === 'system') {
    const resolved = prefersDark() ? 'dark' : 'light'
    root.classList.add(resolved)
    $theme.set(resolved)
    return
  }
  root.classList.add(theme)
}

export function toggleTheme(): void {
  $theme.set($theme.get() === 'dark' ? 'light' : 'dark')
}

/** Keeps <html> in step with $theme for the life of the page. */
export function bindTheme(): () => void {
  return $theme.subscribe(applyTheme)
}
