import { useStore } from '@nanostores/react'
import { AlertCircleIcon } from 'lucide-react'

import { Alert, AlertTitle } from '@/components/ui/alert'
import { $authError } from '@/stores'

import { type AuthErrorKey, messages } from './messages'

export function ErrorAlert() {
  const error = useStore($authError)
  const t = useStore(messages)
  if (!error) return null
  return (
    <Alert variant="destructive">
      <AlertCircleIcon />
      <AlertTitle>{t[error as AuthErrorKey] ?? t.unknown}</AlertTitle>
    </Alert>
  )
}
