import { ConstructionIcon } from 'lucide-react'

import { Skeleton } from '@/components/ui/skeleton'

/** Stand-in for a page that is not built yet: a quiet sketch, no text to translate. */
export function PendingPage() {
  return (
    <div data-testid="pending-page" className="flex flex-col gap-4 rounded-lg border border-dashed p-6">
      <ConstructionIcon className="size-6 text-muted-foreground" />
      <Skeleton className="h-4 w-2/3 animate-none" />
      <Skeleton className="h-4 w-1/2 animate-none" />
      <Skeleton className="h-4 w-3/5 animate-none" />
    </div>
  )
}
