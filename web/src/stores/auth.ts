import { atom } from 'nanostores'
import { api, LoginAlreadyError, LoginWrongError, TimeoutError } from '@/api'

/** Key of the last login failure in the login form's text group; empty when none. */
export type AuthError = '' | 'wrong' | 'timeout' | 'already' | 'unknown'

/** True from a successful login until the socket connection that carried it closes. */
export const $isAuth = atom(false)

/** True while a login waits for its answer. */
export const $authSending = atom(false)

export const $authError = atom<AuthError>('')

/** Tells the protocol client's errors apart by identity, not by text. */
export function authErrorKey(error: unknown): Exclude<AuthError, ''> {
  if (error === LoginWrongError) return 'wrong'
  if (error === TimeoutError) return 'timeout'
  if (error === LoginAlreadyError) return 'already'
  return 'unknown'
}

/** Logs in unless already logged in; the outcome lands in the stores above. */
export async function login(user: string, password: string): Promise<void> {
  if ($isAuth.get()) return
  $authSending.set(true)
  try {
    await api.loginAwait(user, password)
    $isAuth.set(true)
    $authError.set('')
  } catch (error) {
    $isAuth.set(false)
    $authError.set(authErrorKey(error))
  } finally {
    $authSending.set(false)
  }
}

export function clearAuthError(): void {
  $authError.set('')
}
