import { BS_TYPE } from '@/api'

/** Alvo and the Cadri family have their own pictures; everything else shows a Brenu. */
export function pictureFor(type: number | undefined): string {
  if (type === BS_TYPE.Alvo) return '/alvo.svg'
  if (type === BS_TYPE.Cadri || type === BS_TYPE.CadriPro) return '/cadri.svg'
  return '/brenu.svg'
}

export function BsPicture({ type }: { type: number | undefined }) {
  return (
    <div className="size-32 shrink-0 overflow-hidden">
      <img
        src={pictureFor(type)}
        alt=""
        width={128}
        height={128}
        draggable={false}
        className="size-full scale-115 object-cover select-none dark:hue-rotate-180 dark:invert"
      />
    </div>
  )
}
