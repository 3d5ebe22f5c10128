import { Separator } from '@/components/ui/separator'
import {
  useGsmSupported,
  useHasNorselServer,
  useIsLogsSupported,
  useWifiSupported,
} from '@/stores'
import { cn } from '@/lib/utils'

import { useIsMobile, useSidebarOpen, $sidebarOpen } from '../layout-state'
import { MENU, type MenuCondition } from '../routes'
import { ExpertButton } from './expert-button'
import { SidebarItem } from './sidebar-item'

export function Sidebar() {
  const shown: Record<MenuCondition, boolean> = {
    always: true,
    logs: useIsLogsSupported(),
    server: useHasNorselServer(),
    wifi: useWifiSupported(),
    gsm: useGsmSupported(),
  }
  return (
    <nav className="flex flex-col gap-0.5 p-1.5" aria-label="Menu">
      {MENU.filter((item) => shown[item.shownWhen]).map((item) => (
        <SidebarItem key={item.route} route={item.route} icon={item.icon} />
      ))}
      <Separator className="my-2" />
      <ExpertButton />
    </nav>
  )
}

/**
 * The menu's place: a column of the grid on a wide screen; on a narrow one a
 * panel fixed under the header that slides in while $sidebarOpen is true.
 */
export function SidebarBlock() {
  const isMobile = useIsMobile()
  const open = useSidebarOpen()
  if (!isMobile) {
    return (
      <aside className="col-start-2 self-start py-3">
        <div className="rounded-xl border bg-sidebar shadow-sm">
          <Sidebar />
        </div>
      </aside>
    )
  }
  return (
    <>
      <div
        aria-hidden="true"
        onClick={() => $sidebarOpen.set(false)}
        className={cn(
          'fixed inset-x-0 top-10 bottom-0 z-30 bg-black/30 transition-opacity duration-300',
          open ? 'opacity-100' : 'pointer-events-none opacity-0',
        )}
      />
      <aside
        data-state={open ? 'open' : 'closed'}
        inert={!open}
        className={cn(
          'fixed top-10 bottom-0 left-0 z-30 w-[250px] overflow-y-auto border-r bg-sidebar shadow-lg transition-transform duration-300',
          open ? 'translate-x-0' : '-translate-x-full',
        )}
      >
        <Sidebar />
      </aside>
    </>
  )
}
