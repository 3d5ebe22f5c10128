import { i18n, params } from '@/i18n'

export const messages = i18n('login-form', {
  title: 'Авторизация',
  username: 'Логин',
  password: 'Пароль',
  enter: 'Войти',
  wrong: 'Неверный логин или пароль',
  timeout: 'Таймаут авторизации',
  already: 'Другая сессия уже активна',
  unknown: 'Неизвестная ошибка',
  // Shown by no component; kept so every language carries the same keys.
  connectionLost: params('Соединение потеряно. Попыток переподключения: {count}'),
})

export type AuthErrorKey = 'wrong' | 'timeout' | 'already' | 'unknown'
