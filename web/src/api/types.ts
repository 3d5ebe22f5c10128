import type { RawGatewaySettings } from '@/settings/types'

/** The host's own settings as CONFIG_GET delivers and CONFIG_PUT accepts them. */
export interface HostConfig {
  autoupdate: boolean
  port: number
  telvocorePort: number
  buttonHoldTime: number
  buttonGpioName: string
  autostart: boolean
  updateServer: string
  logLevel: string
  restoreAfterRestart: boolean
}

/** Events of `ApiService` and the arguments their listeners receive. */
export type ApiEvents = {
  login: (status: number) => void
  connect: (bsType: number) => void
  ping: () => void
  version: (version: string, arch: string, latestVersion: string) => void
  config: (config: HostConfig) => void
  configSended: (accepted: boolean) => void
  password: (changed: boolean) => void
  restartApp: () => void
  log: (line: string) => void
  serverState: (isStarted: boolean, isEnabled: boolean, isError: boolean) => void
  serverStateChange: () => void
  loraReset: () => void
  settingsSave: () => void
  fullReset: () => void
  settings: (record: RawGatewaySettings) => void
  wifiRestart: () => void
  logsStart: () => void
  doubleLoraState: (running: boolean) => void
  doubleLoraStart: () => void
  doubleLoraStop: () => void
  restart: () => void
}

export type ApiEventName = keyof ApiEvents

/** What the client needs of a socket: sending text and message events. */
export interface ApiSocket {
  send(data: string): unknown
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void
  removeEventListener(type: 'message', listener: (event: MessageEvent) => void): void
}
