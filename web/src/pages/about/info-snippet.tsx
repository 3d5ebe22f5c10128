import { useStore } from '@nanostores/react'

import { Skeleton } from '@/components/ui/skeleton'
import { useBsType, useSettings } from '@/stores'

import { BsPicture } from './bs-picture'
import { messages } from './messages'
import { ValueSkeleton } from './param-list'

function Value({ value, width }: { value: string | undefined; width: string }) {
  return value ? <span className="font-mono text-[0.8125rem] tracking-tight">{value}</span> : <ValueSkeleton className={width} />
}

/** The station at a glance; each value fills in on its own as it arrives. */
export function InfoSnippet() {
  const t = useStore(messages)
  const settings = useSettings()
  const bsType = useBsType()
  const info = settings?.systemInfo
  const rows: [string, string | undefined, string][] = [
    [t.model, info?.model, 'w-24'],
    [t.gatewayId, settings?.globalConf?.gatewayId, 'w-40'],
    [t.macAddress, info?.currentMAC, 'w-36'],
    [t.prodInfo, info?.boardRevision, 'w-16'],
    [t.date, info?.date, 'w-24'],
  ]
  return (
    <section
      data-testid="info-snippet"
      className="flex flex-wrap items-center justify-center gap-x-10 gap-y-3 rounded-xl border bg-muted/30 px-3 py-4 sm:px-6 sm:py-5"
    >
      {settings ? (
        <BsPicture type={bsType} />
      ) : (
        <div className="flex size-32 items-center justify-center">
          <Skeleton data-testid="picture-placeholder" className="size-24 rounded-full" />
        </div>
      )}
      <dl className="grid grid-cols-[max-content_minmax(0,auto)] items-baseline gap-x-3 gap-y-1.5 text-sm sm:gap-x-4">
        {rows.map(([name, value, width]) => (
          <div key={name} className="contents">
            <dt className="text-muted-foreground">{name}</dt>
            <dd className="min-w-0 break-words">
              <Value value={value} width={width} />
            </dd>
          </div>
        ))}
      </dl>
    </section>
  )
}
