import { useStore } from '@nanostores/react'
import { LogOutIcon } from 'lucide-react'

import { Button } from '@/components/ui/button'
import { i18n } from '@/i18n'
import { logout, useAuth } from '@/stores'

export const messages = i18n('exit-button', {
  exit: 'Выход',
})

export function ExitButton() {
  const isAuth = useAuth()
  const t = useStore(messages)
  if (!isAuth) return null
  return (
    <Button variant="outline" size="sm" onClick={logout}>
      {t.exit}
      <LogOutIcon />
    </Button>
  )
}
