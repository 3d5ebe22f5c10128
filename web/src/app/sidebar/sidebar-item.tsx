import { useStore } from '@nanostores/react'
import type { LucideIcon } from 'lucide-react'

import { cn } from '@/lib/utils'

import { Link } from '../link'
import { $router, type RouteName } from '../router'
import { routeTitles } from '../routes'

export function SidebarItem({ route, icon: Icon }: { route: RouteName; icon: LucideIcon }) {
  const page = useStore($router)
  const t = useStore(routeTitles)
  const active = page?.route === route
  return (
    <Link
      href={`/${route}`}
      data-slot="sidebar-item"
      data-active={active}
      aria-current={active ? 'page' : undefined}
      className={cn(
        'flex min-h-9 items-center gap-2.5 rounded-md px-2.5 py-1.5 text-sm leading-snug text-sidebar-foreground transition-colors outline-none',
        'hover:bg-accent hover:text-accent-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50',
        active &&
          'bg-sidebar-accent font-medium text-sidebar-accent-foreground hover:bg-sidebar-accent hover:text-sidebar-accent-foreground',
      )}
    >
      <Icon className="size-4 shrink-0" />
      <span className="min-w-0">{t[route]}</span>
    </Link>
  )
}
