import { $isAuth } from '@/stores'

import { redirectTo } from './router'
import { bindTheme } from './theme'

/** Wiring that lives as long as the page: the theme class and the landing page after login. */
export function startShell(): void {
  bindTheme()
  // Every login lands on the device information page, replacing the history entry.
  $isAuth.listen((isAuth) => {
    if (isAuth) redirectTo('about')
  })
}
