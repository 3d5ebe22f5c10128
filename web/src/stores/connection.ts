import { atom, computed } from 'nanostores'
import ReconnectingWebSocket from 'partysocket/ws'
import { api, type ApiSocket } from '@/api'
import { $isAuth } from './auth'

/** WebSocket ready states. */
export const READY_STATE = { connecting: 0, open: 1, closing: 2, closed: 3 } as const

/** What the stores need of the self-reconnecting socket. */
export interface ConnectionSocket extends ApiSocket {
  readonly readyState: number
  /** Attempts since the last connection that lasted; never negative. */
  readonly retryCount: number
  /** Closes the current connection (code 1000) and connects again at once. */
  reconnect(): void
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void
  addEventListener(type: 'open' | 'close' | 'error', listener: () => void): void
}

/**
 * Reconnection settings. The minimum delay gets a random share drawn once
 * per page load, so that many pages cut off together do not come back in
 * lockstep.
 */
export const RECONNECT_OPTIONS = {
  minReconnectionDelay: 1000 + Math.random() * 4000,
  maxReconnectionDelay: 10000,
  reconnectionDelayGrowFactor: 1.3,
  minUptime: 5000,
  connectionTimeout: 4000,
  maxRetries: Number.POSITIVE_INFINITY,
  maxEnqueuedMessages: Number.POSITIVE_INFINITY,
  startClosed: false,
} as const

/** The WebSocket route on the host that served the page, on the same port. */
export function socketUrl(location: Pick<Location, 'host'> = window.location): string {
  return `ws://${location.host}/ws`
}

/** The page's one socket; set once by `startConnection`, never replaced. */
export const $connection = atom<ConnectionSocket | null>(null)

export const $connectionState = atom<number>(READY_STATE.connecting)

export const $reconnectTimes = atom(0)

/** True while the socket is not open (also before the first connection). */
export const $isDisconnected = computed($connectionState, (state) => state !== READY_STATE.open)

/**
 * Opens the page's socket (or adopts the given one) and binds the protocol
 * client to it. Called once when the application loads; later calls return
 * the socket already in use.
 */
export function startConnection(given?: ConnectionSocket): ConnectionSocket {
  const current = $connection.get()
  if (current) return current
  // Created only past the check: a second socket would connect on its own.
  const socket = given ?? new ReconnectingWebSocket(socketUrl(), undefined, RECONNECT_OPTIONS)

  const copyState = () => {
    $connectionState.set(socket.readyState)
    $reconnectTimes.set(socket.retryCount)
  }
  socket.addEventListener('open', copyState)
  socket.addEventListener('error', copyState)
  socket.addEventListener('close', () => {
    copyState()
    // The host ends the session with the connection.
    $isAuth.set(false)
  })
  api.setWebsocket(socket)
  $connection.set(socket)
  copyState()
  return socket
}

/** Ends the session: the socket closes and reconnects at once. */
export function logout(): void {
  $isAuth.set(false)
  $connection.get()?.reconnect()
}
