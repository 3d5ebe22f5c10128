import type * as React from 'react'

import { Separator } from '@/components/ui/separator'
import { Skeleton } from '@/components/ui/skeleton'
import { cn } from '@/lib/utils'

/** Names in bold, as wide as the widest name; values beside them. */
export function ParamList({ className, ...props }: React.ComponentProps<'dl'>) {
  return (
    <dl
      data-slot="param-list"
      className={cn('grid grid-cols-[max-content_minmax(0,1fr)] items-baseline gap-x-3 gap-y-[0.6rem]', className)}
      {...props}
    />
  )
}

export function ParamItem({ name, value }: { name: React.ReactNode; value: React.ReactNode }) {
  return (
    <>
      <dt className="font-semibold">{name}</dt>
      <dd className="min-w-0 break-words text-foreground/90">{value}</dd>
    </>
  )
}

export function ParamHeader({ children }: { children: React.ReactNode }) {
  return (
    <div data-slot="param-header" className="col-span-2 not-first:mt-4">
      <h2 className="pb-1.5 text-2xl font-extralight tracking-tight">{children}</h2>
      <Separator />
    </div>
  )
}

/** A grey bar that stands for a value that has not arrived yet. */
export function ValueSkeleton({ className }: { className?: string }) {
  return <Skeleton data-testid="value-placeholder" className={cn('inline-block h-4 w-32 align-middle', className)} />
}
