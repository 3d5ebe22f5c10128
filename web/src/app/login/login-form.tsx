import { useStore } from '@nanostores/react'

import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Spinner } from '@/components/ui/spinner'
import { $authError, $authSending, clearAuthError, login } from '@/stores'

import { ErrorAlert } from './error-alert'
import { messages } from './messages'

export function LoginForm() {
  const t = useStore(messages)
  const sending = useStore($authSending)
  const failed = useStore($authError) !== ''

  function submit(event: React.FormEvent<HTMLFormElement>) {
    event.preventDefault()
    const data = new FormData(event.currentTarget)
    const username = String(data.get('username') ?? '')
    // The browser already refuses an empty field; this keeps the rule when it cannot.
    if (username === '') return
    void login(username, String(data.get('password') ?? ''))
  }

  return (
    <form className="grid gap-5" onSubmit={submit}>
      <div className="grid gap-2">
        <Label htmlFor="username">{t.username}</Label>
        <Input
          id="username"
          name="username"
          type="text"
          placeholder="username"
          autoComplete="username"
          autoCapitalize="none"
          spellCheck={false}
          required
          aria-invalid={failed || undefined}
          onBlur={clearAuthError}
        />
      </div>
      <div className="grid gap-2">
        <Label htmlFor="password">{t.password}</Label>
        <Input
          id="password"
          name="password"
          type="password"
          placeholder="password"
          autoComplete="current-password"
          required
          aria-invalid={failed || undefined}
          onBlur={clearAuthError}
        />
      </div>
      <ErrorAlert />
      <Button type="submit" className="w-full" disabled={sending}>
        {sending && <Spinner size="sm" />}
        {t.enter}
      </Button>
    </form>
  )
}
