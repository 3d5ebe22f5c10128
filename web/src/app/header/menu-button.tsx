import { MenuIcon, XIcon } from 'lucide-react'

import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'

import { toggleSidebar, useSidebarOpen } from '../layout-state'

export function MenuButton() {
  const open = useSidebarOpen()
  const icon = 'absolute size-5 transition-[opacity,rotate] duration-200'
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      className="relative"
      aria-label="Menu"
      aria-expanded={open}
      onClick={toggleSidebar}
    >
      <MenuIcon className={cn(icon, open ? 'rotate-90 opacity-0' : 'opacity-100')} />
      <XIcon className={cn(icon, open ? 'opacity-100' : '-rotate-90 opacity-0')} />
    </Button>
  )
}
