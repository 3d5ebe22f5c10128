import { useEffect } from 'react'

import { startConnection, useAuth } from '@/stores'

import { DisconnectWarn } from './disconnect-warn'
import { Header } from './header'
import { LoginLayout } from './login'
import { MainLayout } from './main-layout'
import { Toaster } from './toaster'

export function App() {
  const isAuth = useAuth()
  // Children's effects run first: the toaster listens and the connection
  // warning is up before the socket starts, so no page load can miss it.
  useEffect(() => {
    startConnection()
  }, [])
  return (
    <div className="grid h-dvh grid-rows-[40px_minmax(0,1fr)] overflow-hidden">
      <Header />
      <div className="min-h-0">{isAuth ? <MainLayout /> : <LoginLayout />}</div>
      <Toaster />
      <DisconnectWarn />
    </div>
  )
}
