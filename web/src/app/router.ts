import { type ConfigFromRouter, createRouter } from '@nanostores/router'
import { atom } from 'nanostores'

/** One path per page; matching ignores letter case and a trailing "/". */
export const $router = createRouter(
  {
    about: '/about',
    connection: '/connection',
    frequency: '/frequency',
    gps: '/gps',
    lora: '/lora',
    logs: '/logs',
    server: '/server',
    network: '/network',
    wifi: '/wifi',
    gsm: '/gsm',
    config: '/config',
    actions: '/actions',
  },
  // Clicks are handled by <Link>, which first asks the unsaved-changes callback.
  { links: false },
)

export type RouteName = keyof ConfigFromRouter<typeof $router>

/**
 * Installed by a page with unsaved changes. Called with the target route name
 * before the menu navigates; returning true cancels the navigation.
 */
export const $redirectCallback = atom<((route: string) => boolean) | undefined>(undefined)

/** Opens a path as a new history entry. */
export function openPath(path: string): void {
  $router.open(path)
}

/** Replaces the current history entry with the route's path. */
export function redirectTo(route: RouteName): void {
  $router.open(`/${route}`, true)
}

/** What a menu click does: ask the page with unsaved changes first, then open the path. */
export function navigateFromMenu(path: string): void {
  const route = path.replace(/^\//, '')
  const callback = $redirectCallback.get()
  if (callback?.(route)) return
  openPath(path)
}
