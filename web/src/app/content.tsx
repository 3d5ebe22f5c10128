import { useStore } from '@nanostores/react'
import type * as React from 'react'

import { DeviceInfo } from '@/pages/about'

import { PendingPage } from './pending-page'
import { $router, type RouteName } from './router'
import { routeTitles } from './routes'
import { SettingsLayout } from './settings-layout'

const PAGES: Record<RouteName, React.ComponentType> = {
  about: DeviceInfo,
  connection: PendingPage,
  frequency: PendingPage,
  gps: PendingPage,
  lora: PendingPage,
  logs: PendingPage,
  server: PendingPage,
  network: PendingPage,
  wifi: PendingPage,
  gsm: PendingPage,
  config: PendingPage,
  actions: PendingPage,
}

/** The page of the current route; the device information page when none matches. */
export function Router() {
  const page = useStore($router)
  const Page = PAGES[page?.route ?? 'about']
  return <Page />
}

export function Content() {
  const page = useStore($router)
  const t = useStore(routeTitles)
  return (
    <SettingsLayout title={t[page?.route ?? 'about']}>
      <Router />
    </SettingsLayout>
  )
}
