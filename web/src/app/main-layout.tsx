import { cn } from '@/lib/utils'

import { Content } from './content'
import { useIsMobile } from './layout-state'
import { SidebarBlock } from './sidebar'

export function MainLayout() {
  const isMobile = useIsMobile()
  return (
    <div
      className={cn(
        'grid h-full overflow-y-auto [scrollbar-gutter:stable]',
        isMobile
          ? 'grid-cols-1'
          : 'grid-cols-[minmax(0,1fr)_250px_minmax(500px,5fr)_minmax(0,1fr)] gap-x-4 px-2',
      )}
    >
      <SidebarBlock />
      <main className={cn('min-h-0 min-w-0', isMobile ? 'h-full p-2' : 'col-start-3 h-full py-3')}>
        <Content />
      </main>
    </div>
  )
}
