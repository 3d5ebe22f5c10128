import { EventEmitter } from 'tseep'
import type { RawGatewaySettings } from '@/settings/types'
import {
  KNOWN_ERROR_CODES,
  LOGIN_STATUS,
  LONG_TIMEOUT_MS,
  REQUEST,
  SHORT_TIMEOUT_MS,
} from './constants'
import { APPLY_CONFIG_ERROR_MESSAGE, LoginAlreadyError, LoginWrongError, TimeoutError } from './errors'
import { parseFrame, readNumber, toFrame, toFrameJson } from './frame'
import { getPasswordHash } from './hash'
import type { ApiEventName, ApiEvents, ApiSocket, HostConfig } from './types'

type AnyListener = (...args: any[]) => void
type Emitter = EventEmitter<ApiEvents>

function isRecord(value: unknown): value is RawGatewaySettings {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * The one client of the host's WebSocket protocol: turns every received frame
 * into an event, sends one frame per operation, and offers awaiting variants
 * that settle on the answer's event or fail after a fixed time-out.
 *
 * Lasting listeners live in the base emitter. One-shot listeners are kept
 * here: they run after the lasting ones, are removed before they run, and
 * must neither be dropped when an unrelated listener is removed nor be
 * skipped when every lasting listener of their event is gone.
 */
export class ApiService extends EventEmitter<ApiEvents> {
  private socket: ApiSocket | null = null
  private readonly oneShot = new Map<ApiEventName, AnyListener[]>()

  override once = <K extends ApiEventName>(event: K, listener: ApiEvents[K]): this => {
    const list = this.oneShot.get(event)
    if (list) list.push(listener)
    else this.oneShot.set(event, [listener])
    return this
  }

  override prependOnceListener = <K extends ApiEventName>(event: K, listener: ApiEvents[K]): this => {
    this.oneShot.set(event, [listener, ...(this.oneShot.get(event) ?? [])])
    return this
  }

  override removeListener = <K extends ApiEventName>(event: K, listener: ApiEvents[K]): this => {
    this.events[event]?.removeLast(listener)
    const list = this.oneShot.get(event)
    if (list) {
      const i = list.lastIndexOf(listener)
      if (i >= 0) list.splice(i, 1)
      if (list.length === 0) this.oneShot.delete(event)
    }
    return this
  }

  override off = <K extends ApiEventName>(event: K, listener: ApiEvents[K]): this =>
    this.removeListener(event, listener)

  override removeAllListeners = <K extends ApiEventName>(event?: K): this => {
    if (event === undefined) {
      this.events = {}
      this.oneShot.clear()
    } else {
      this.events[event] = undefined
      this.oneShot.delete(event)
    }
    return this
  }

  override listeners: Emitter['listeners'] = (event) => [
    ...(this.events[event]?.tasksAsArray() ?? []),
    ...((this.oneShot.get(event) ?? []) as ApiEvents[typeof event][]),
  ]

  override listenerCount: Emitter['listenerCount'] = (event) =>
    (this.events[event]?.length ?? 0) + (this.oneShot.get(event)?.length ?? 0)

  override hasListeners: Emitter['hasListeners'] = (event) => this.listenerCount(event) > 0

  override eventNames: Emitter['eventNames'] = () => {
    const names = new Set<string>(this.oneShot.keys())
    for (const [name, tasks] of Object.entries(this.events)) if (tasks?.length) names.add(name)
    return [...names]
  }

  override emit: Emitter['emit'] = (event, ...args) => {
    const lasting: AnyListener[] = [...(this.events[event]?.tasksAsArray() ?? [])]
    const oneShot = this.oneShot.get(event) ?? []
    this.oneShot.delete(event)
    // A failing listener must not keep the others (a pending wait above all)
    // from their event.
    for (const listener of [...lasting, ...oneShot]) {
      try {
        listener(...args)
      } catch (error) {
        console.error(`listener of "${String(event)}" failed:`, error)
      }
    }
    return lasting.length + oneShot.length > 0
  }

  /** Moves the message listener from the socket bound before to this one. */
  setWebsocket(socket: ApiSocket): void {
    this.socket?.removeEventListener('message', this.handleMessage)
    this.socket = socket
    socket.addEventListener('message', this.handleMessage)
  }

  /** Writes one frame; without a bound socket nothing happens. */
  sendMessage(type: string, payload = ''): void {
    this.socket?.send(toFrame(type, payload))
  }

  private readonly handleMessage = (event: MessageEvent): void => {
    if (typeof event.data !== 'string') return
    this.receive(event.data)
  }

  private receive(text: string): void {
    const frame = parseFrame(text)
    if (frame === null) {
      console.error('not a command frame:', text)
      return
    }
    const { type, payload } = frame
    if (type === '') return
    switch (type) {
      case 'CONNECT': {
        const fields = payload.split(' ')
        if (fields.length === 2) this.emit('connect', readNumber(fields[1]))
        else this.emit('ping')
        return
      }
      case 'RESPONSE':
        this.receiveResponse(payload)
        return
      case 'ERROR':
        // Known codes need no action; an unknown one is a fault of the core
        // application worth an uncaught error in the developer console.
        if (!KNOWN_ERROR_CODES.has(payload)) throw new Error(`Неизвестный код ошибки: ${payload}`)
        return
      case 'LOGS':
        this.emit('log', payload)
        return
      case 'LOGIN':
        this.emit('login', readNumber(payload))
        return
      case 'SETTINGS':
        console.log('SETTINGS', payload)
        return
      case 'VERSION': {
        const fields = payload.split(' ')
        if (fields.length >= 3) this.emit('version', fields[0], fields[1], fields[2])
        return
      }
      case 'CONFIG_GET':
        // A payload that is not JSON throws here; a pending wait then times out.
        this.emit('config', JSON.parse(payload) as HostConfig)
        return
      case 'CONFIG_PUT':
        this.emit('configSended', readNumber(payload) === 1)
        return
      case 'PASSWD':
        this.emit('password', readNumber(payload) === 1)
        return
      case 'RESTART':
        this.emit('restartApp')
        return
      default:
        console.error('unknown command', type, payload)
    }
  }

  private receiveResponse(payload: string): void {
    const space = payload.indexOf(' ')
    const code = space < 0 ? payload : payload.slice(0, space)
    const rest = space < 0 ? '' : payload.slice(space + 1)
    switch (code) {
      case '010':
      case '011':
        return
      case '020': {
        const fields = rest.split(' ')
        if (fields.length < 3) return
        const [enabled, started, failed] = fields
        this.emit('serverState', started === '01', enabled === '01', failed === '01')
        return
      }
      case '021':
        this.emit('serverStateChange')
        return
      case '030':
        this.emit('loraReset')
        return
      case '031':
        this.emit('settingsSave')
        return
      case '032':
        this.emit('fullReset')
        return
      case '033': {
        let record: unknown
        try {
          record = JSON.parse(rest)
        } catch (error) {
          console.warn('settings record is not JSON:', error)
          return
        }
        if (!isRecord(record)) {
          console.warn('settings record is not a JSON object:', rest)
          return
        }
        this.emit('settings', record)
        return
      }
      case '930':
        this.emit('wifiRestart')
        return
      case '040':
        this.emit('logsStart')
        return
      case '045':
        this.emit('doubleLoraState', rest === '16')
        return
      case '046':
        this.emit('doubleLoraStart')
        return
      case '047':
        this.emit('doubleLoraStop')
        return
      case '050':
        this.emit('restart')
        return
      default:
        console.error(`Неизвестный код ответа: ${payload}`)
    }
  }

  /**
   * Sends with `send` and settles on the next `event`. Answers carry no
   * request number, so one event settles every wait pending for it.
   */
  private waitFor<K extends ApiEventName, T>(
    event: K,
    timeoutMs: number,
    send: () => void,
    settle: (...args: Parameters<ApiEvents[K]>) => T,
  ): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off(event, listener)
        console.warn(`command timeout: no "${event}" within ${timeoutMs} ms`)
        reject(TimeoutError)
      }, timeoutMs)
      const listener = ((...args: Parameters<ApiEvents[K]>) => {
        clearTimeout(timer)
        try {
          resolve(settle(...args))
        } catch (error) {
          reject(error)
        }
      }) as ApiEvents[K]
      this.once(event, listener)
      send()
    })
  }

  // Host commands.

  login(user: string, password: string): void {
    this.sendMessage('LOGIN', `${user}\n${getPasswordHash(password)}`)
  }

  configGet(): void {
    this.sendMessage('CONFIG_GET')
  }

  sendConfig(config: HostConfig): void {
    this.sendMessage('CONFIG_PUT', JSON.stringify(config))
  }

  changePassword(password: string): void {
    this.sendMessage('PASSWD', getPasswordHash(password))
  }

  restartApp(): void {
    this.sendMessage('RESTART')
  }

  // Requests relayed to the core application.

  private request(payload: string): void {
    this.sendMessage('REQUEST', payload)
  }

  requestServerState(): void {
    this.request(REQUEST.serverState)
  }

  startServer(): void {
    this.request(REQUEST.serverStart)
  }

  stopServer(): void {
    this.request(REQUEST.serverStop)
  }

  enableServer(): void {
    this.request(REQUEST.serverEnable)
  }

  disableServer(): void {
    this.request(REQUEST.serverDisable)
  }

  resetAllDefault(): void {
    this.request(REQUEST.resetAll)
  }

  resetLoraDefault(): void {
    this.request(REQUEST.resetLora)
  }

  /** Sends an encoded (partial) settings record. */
  sendGatewaySettings(record: RawGatewaySettings): void {
    this.request(`${REQUEST.saveSettings} ${toFrameJson(record)}`)
  }

  requestGatewaySettings(): void {
    this.request(REQUEST.getSettings)
  }

  startLogs(): void {
    this.request(REQUEST.logsStart)
  }

  stopLogs(): void {
    this.request(REQUEST.logsStop)
  }

  showLogs(): void {
    this.request(REQUEST.logsShow)
  }

  hideLogs(): void {
    this.request(REQUEST.logsHide)
  }

  requestSecondLoraState(): void {
    this.request(REQUEST.secondLoraState)
  }

  enableDoubleLora(): void {
    this.request(REQUEST.secondLoraRun)
  }

  disableDoubleLora(): void {
    this.request(REQUEST.secondLoraStop)
  }

  restart(): void {
    this.request(REQUEST.restart)
  }

  /** Removes every listener of every event. */
  clear(): void {
    this.removeAllListeners()
  }

  // Awaiting operations.

  loginAwait(user: string, password: string): Promise<void> {
    return this.waitFor(
      'login',
      SHORT_TIMEOUT_MS,
      () => this.login(user, password),
      (status) => {
        if (status === LOGIN_STATUS.success) return
        throw status === LOGIN_STATUS.already ? LoginAlreadyError : LoginWrongError
      },
    )
  }

  sendGatewaySettingsAwait(record: RawGatewaySettings): Promise<void> {
    return this.waitFor('settingsSave', SHORT_TIMEOUT_MS, () => this.sendGatewaySettings(record), () => {})
  }

  resetAllDefaultAwait(): Promise<void> {
    return this.waitFor('fullReset', LONG_TIMEOUT_MS, () => this.resetAllDefault(), () => {})
  }

  resetLoraDefaultAwait(): Promise<void> {
    return this.waitFor('loraReset', LONG_TIMEOUT_MS, () => this.resetLoraDefault(), () => {})
  }

  enableDoubleLoraAwait(): Promise<void> {
    return this.waitFor('doubleLoraStart', LONG_TIMEOUT_MS, () => this.enableDoubleLora(), () => {})
  }

  disableDoubleLoraAwait(): Promise<void> {
    return this.waitFor('doubleLoraStop', LONG_TIMEOUT_MS, () => this.disableDoubleLora(), () => {})
  }

  restartAwait(): Promise<void> {
    return this.waitFor('restart', LONG_TIMEOUT_MS, () => this.restart(), () => {})
  }

  configGetAwait(): Promise<HostConfig> {
    return this.waitFor('config', SHORT_TIMEOUT_MS, () => this.configGet(), (config) => config)
  }

  sendConfigAwait(config: HostConfig): Promise<void> {
    return this.waitFor('configSended', SHORT_TIMEOUT_MS, () => this.sendConfig(config), (accepted) => {
      if (!accepted) throw new Error(APPLY_CONFIG_ERROR_MESSAGE)
    })
  }

  /** Resolves with the host's answer, true or false; the caller decides. */
  changePasswordAwait(password: string): Promise<boolean> {
    return this.waitFor('password', SHORT_TIMEOUT_MS, () => this.changePassword(password), (changed) => changed)
  }

  restartAppAwait(): Promise<void> {
    return this.waitFor('restartApp', SHORT_TIMEOUT_MS, () => this.restartApp(), () => {})
  }
}
