import { useStore } from '@nanostores/react'

import { Label } from '@/components/ui/label'
import { Switch } from '@/components/ui/switch'
import { i18n } from '@/i18n'

import { setExpertMode, useExpertMode } from '../layout-state'

export const messages = i18n('sidebar', {
  expertMode: 'Режим эксперта',
})

export function ExpertButton() {
  const t = useStore(messages)
  const expert = useExpertMode()
  return (
    <div className="flex items-center gap-2.5 px-2.5 py-2">
      <Switch id="expert-mode" checked={expert} onCheckedChange={setExpertMode} />
      <Label htmlFor="expert-mode" className="cursor-pointer font-normal text-sidebar-foreground">
        {t.expertMode}
      </Label>
    </div>
  )
}
