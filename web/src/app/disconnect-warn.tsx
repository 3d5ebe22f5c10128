import { useStore } from '@nanostores/react'
import { CircleCheckIcon, UnplugIcon } from 'lucide-react'
import { useEffect, useRef } from 'react'
import { toast } from 'sonner'

import { i18n } from '@/i18n'
import { useDisconnected, useReconnectCount } from '@/stores'

export const messages = i18n('disconnect-warn', {
  disconnected: 'Потеряно соединение с сервером, попытка переподключения',
  connected: 'Подключение восстановлено',
})

const RESTORED_MS = 2000

let nextId = 0

/**
 * One lasting notice while the socket is not open, updated in place when the
 * attempt count or the language changes; once the socket opens it turns into
 * "restored" for 2 s (also kept in the language in force).
 */
export function DisconnectWarn() {
  const disconnected = useDisconnected()
  const count = useReconnectCount()
  const t = useStore(messages)
  const notice = useRef<{ id: string; restoredAt?: number } | null>(null)

  useEffect(() => {
    const now = Date.now()
    if (notice.current?.restoredAt !== undefined && now - notice.current.restoredAt >= RESTORED_MS) {
      notice.current = null
    }
    if (disconnected) {
      if (!notice.current || notice.current.restoredAt !== undefined) {
        notice.current = { id: `disconnect-warn-${++nextId}` }
      }
      const text = count > 0 ? `${t.disconnected} ${count}` : t.disconnected
      toast.loading(text, { id: notice.current.id, duration: Infinity, icon: <UnplugIcon /> })
    } else if (notice.current) {
      notice.current.restoredAt ??= now
      toast.success(t.connected, {
        id: notice.current.id,
        duration: RESTORED_MS - (now - notice.current.restoredAt),
        icon: <CircleCheckIcon />,
      })
    }
  }, [disconnected, count, t])

  return null
}
