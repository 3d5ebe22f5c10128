import { api } from '@/api'
import { $isAuth } from './auth'
import { $connectionState, READY_STATE } from './connection'
import { $settingsRaw } from './station'

/** Wait before the first request for the settings record, in ms. */
export const FETCH_FIRST_DELAY_MS = 300
/** Each wait doubles up to this one. */
export const FETCH_MAX_DELAY_MS = 2000

/**
 * Calls `send` after 300 ms, then after waits that double up to 2000 ms:
 * at 300, 900, 2100, 4100, 6100 ms and every 2000 ms after that. Returns the
 * function that stops it.
 */
export function startFetchLoop(send: () => void): () => void {
  let delay = FETCH_FIRST_DELAY_MS
  let timer: ReturnType<typeof setTimeout>
  const step = () => {
    send()
    delay = Math.min(delay * 2, FETCH_MAX_DELAY_MS)
    timer = setTimeout(step, delay)
  }
  timer = setTimeout(step, delay)
  return () => clearTimeout(timer)
}

let stopLoop: (() => void) | null = null

// Asks for the record while logged in on an open socket and none is held.
// The record then lasts for the page's life: a new login does not ask again.
function restartSettingsFetch(): void {
  stopLoop?.()
  stopLoop = null
  if ($isAuth.get() && $connectionState.get() === READY_STATE.open && $settingsRaw.get() === undefined) {
    stopLoop = startFetchLoop(() => api.requestGatewaySettings())
  }
}

$isAuth.listen(restartSettingsFetch)
$connectionState.listen(restartSettingsFetch)
$settingsRaw.listen(restartSettingsFetch)
