import { useStore } from '@nanostores/react'
import { persistentAtom } from '@nanostores/persistent'
import { atom, onMount } from 'nanostores'

import { $router } from './router'

export const MOBILE_BREAKPOINT = 768

/** Whether the side menu is slid in on a narrow screen. */
export const $sidebarOpen = atom(false)

// Every navigation closes the slid-in menu.
$router.listen(() => $sidebarOpen.set(false))

export function toggleSidebar(): void {
  $sidebarOpen.set(!$sidebarOpen.get())
}

/** Expert mode, stored as JSON true/false. */
export const $expertMode = persistentAtom<boolean>('expertMode', false, {
  decode: (value) => {
    try {
      return JSON.parse(value) === true
    } catch {
      return false
    }
  },
  encode: (value) => JSON.stringify(value),
})

export function setExpertMode(value: boolean): void {
  $expertMode.set(value)
}

/** True while the window is narrower than MOBILE_BREAKPOINT. */
export const $isMobile = atom(false)

onMount($isMobile, () => {
  const query = window.matchMedia(`(max-width: ${MOBILE_BREAKPOINT - 1}px)`)
  const update = () => $isMobile.set(query.matches)
  update()
  query.addEventListener('change', update)
  return () => query.removeEventListener('change', update)
})

export const useIsMobile = () => useStore($isMobile)
export const useSidebarOpen = () => useStore($sidebarOpen)
export const useExpertMode = () => useStore($expertMode)
