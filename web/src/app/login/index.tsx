import { useStore } from '@nanostores/react'

import { Card, CardContent, CardHeader, CardTitle } from '@/components/ui/card'

import { LoginForm } from './login-form'
import { messages } from './messages'

export function LoginCard() {
  const t = useStore(messages)
  return (
    <Card className="w-full gap-5 shadow-lg shadow-primary/5">
      <CardHeader className="justify-items-center gap-3 text-center">
        <img src="/favicon.svg" alt="" className="size-12 dark:brightness-125" draggable={false} />
        <CardTitle className="text-xl">
          <h1>{t.title}</h1>
        </CardTitle>
      </CardHeader>
      <CardContent>
        <LoginForm />
      </CardContent>
    </Card>
  )
}

export function LoginLayout() {
  return (
    <div className="login-pattern relative flex min-h-full items-center justify-center overflow-auto p-4">
      <div className="w-full max-w-sm">
        <LoginCard />
      </div>
    </div>
  )
}
