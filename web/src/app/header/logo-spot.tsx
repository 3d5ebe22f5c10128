import { useAuth } from '@/stores'

import { useIsMobile } from '../layout-state'
import { Logo } from './logo'
import { MenuButton } from './menu-button'

export function LogoSpot() {
  const isAuth = useAuth()
  const isMobile = useIsMobile()
  return isMobile && isAuth ? <MenuButton /> : <Logo />
}
