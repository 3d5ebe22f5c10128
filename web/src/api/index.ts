import { ApiService } from './api-service'

/** The page's one protocol client, bound to the socket when the application starts. */
export const api = new ApiService()

export { ApiService } from './api-service'
export { BS_TYPE, LOGIN_STATUS, LONG_TIMEOUT_MS, REQUEST, SHORT_TIMEOUT_MS } from './constants'
export type { BsType } from './constants'
export { APPLY_CONFIG_ERROR_MESSAGE, LoginAlreadyError, LoginWrongError, TimeoutError } from './errors'
export { getPasswordHash } from './hash'
export type { ApiEventName, ApiEvents, ApiSocket, HostConfig } from './types'
