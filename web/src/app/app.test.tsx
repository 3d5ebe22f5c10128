import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'

import { stubMedia } from '@/test/media'

const ALVO = 0
const BRENU = 1
const CADRI = 2

/** A settings record with the groups that decide the capabilities. */
function record({ gsm = true, gnss = true, wifi = true, second = true } = {}) {
  return {
    '8': '02:54:56:6C:2C:17',
    '9': '3.8.2',
    '11': 'Cadri-868',
    '12': 'CD-1.4',
    '13': gsm ? 'TL-LTE4' : '',
    '14': gnss ? 'TL-GN7' : '',
    '15': '2024-05-06',
    '16': '5.10.168',
    '100': { '110': '025456FFFE6C2C17' },
    ...(second ? { '150': {} } : {}),
    ...(gsm ? { '200': {} } : {}),
    ...(wifi ? { '350': { '351': 3 } } : {}),
  }
}

// Fresh stores, router and protocol client for every test, bound to a fake socket.
async function renderApp({ path = '/', width = 1280, prefersDark = false } = {}) {
  vi.resetModules()
  window.history.replaceState(null, '', path)
  const media = stubMedia({ width, prefersDark })
  const stores = await import('@/stores')
  const { FakeSocket } = await import('@/api/fake-socket')
  const router = await import('./router')
  const socket = new FakeSocket()
  stores.startConnection(socket)
  const { startShell } = await import('./start')
  const { App } = await import('./app')
  startShell()
  render(<App />)
  const user = userEvent.setup()
  const receive = (frame: string) => act(async () => socket.receive(frame))

  async function logIn() {
    act(() => socket.open())
    await user.type(screen.getByLabelText('Логин'), 'admin')
    await user.type(screen.getByLabelText('Пароль'), 'admin')
    await user.click(screen.getByRole('button', { name: 'Войти' }))
    await receive('LOGIN.{[1]}')
    await screen.findByRole('navigation', { name: 'Menu' })
  }

  return { socket, stores, router, user, media, receive, logIn }
}

const menu = () =>
  within(screen.getByRole('navigation', { name: 'Menu' }))
    .getAllByRole('link')
    .map((a) => a.getAttribute('href'))

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ru'])
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  document.documentElement.className = ''
})

describe('login screen', () => {
  it('sends the typed name and the password hash', async () => {
    const { socket, logIn } = await renderApp()
    await logIn()
    expect(socket.sent[0]).toBe('LOGIN.{[admin\n5c133a2c]}')
  })

  it.each([
    ['0', 'Неверный логин или пароль'],
    ['2', 'Другая сессия уже активна'],
  ])('answer %s shows "%s" and marks both fields until one loses the focus', async (answer, text) => {
    const { socket, user, receive } = await renderApp()
    act(() => socket.open())
    const name = screen.getByLabelText('Логин')
    const password = screen.getByLabelText('Пароль')
    await user.type(name, 'admin')
    await user.type(password, 'wrong')
    await user.click(screen.getByRole('button', { name: 'Войти' }))
    await receive(`LOGIN.{[${answer}]}`)

    expect(await screen.findByRole('alert')).toHaveTextContent(text)
    expect(name).toHaveAttribute('aria-invalid', 'true')
    expect(password).toHaveAttribute('aria-invalid', 'true')
    // The form stays filled.
    expect(name).toHaveValue('admin')

    await user.click(name)
    await user.click(password)
    expect(screen.queryByRole('alert')).toBeNull()
    expect(name).not.toHaveAttribute('aria-invalid')
  })

  it('an empty password stops the submission and sends nothing', async () => {
    const { socket, user } = await renderApp()
    act(() => socket.open())
    await user.type(screen.getByLabelText('Логин'), 'admin')
    await user.click(screen.getByRole('button', { name: 'Войти' }))
    expect(socket.sent).toEqual([])
  })

  it('disables the button while the login is on its way', async () => {
    const { socket, user, receive } = await renderApp()
    act(() => socket.open())
    await user.type(screen.getByLabelText('Логин'), 'admin')
    await user.type(screen.getByLabelText('Пароль'), 'admin')
    await user.click(screen.getByRole('button', { name: 'Войти' }))
    expect(screen.getByRole('button', { name: /Войти/ })).toBeDisabled()
    await receive('LOGIN.{[0]}')
    await waitFor(() => expect(screen.getByRole('button', { name: 'Войти' })).toBeEnabled())
  })
})

describe('after login', () => {
  it('lands on /about, replacing the entry of the address it was on', async () => {
    const { logIn } = await renderApp({ path: '/gsm' })
    const entries = window.history.length
    await logIn()
    expect(window.location.pathname).toBe('/about')
    expect(window.history.length).toBe(entries)
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Информация об устройстве')
  })

  it.each([
    { model: ALVO, rec: record({ gsm: false, gnss: false, second: false }), hidden: ['/logs', '/server', '/gsm'] },
    { model: BRENU, rec: record({ second: false }), hidden: ['/wifi'] },
    { model: CADRI, rec: record(), hidden: [] },
    { model: CADRI, rec: record({ gsm: false, wifi: false }), hidden: ['/wifi', '/gsm'] },
  ])('model $model shows every menu item but $hidden', async ({ model, rec, hidden }) => {
    const { logIn, receive } = await renderApp()
    await logIn()
    await receive(`CONNECT.{[1 ${model}]}`)
    await receive(`RESPONSE.{[033 ${JSON.stringify(rec)}]}`)
    const all = ['/about', '/connection', '/frequency', '/gps', '/lora', '/logs', '/server', '/network', '/wifi', '/gsm', '/config', '/actions']
    expect(menu()).toEqual(all.filter((path) => !hidden.includes(path)))
  })

  it('offers only the always-shown items before the model kind and record arrive', async () => {
    const { logIn } = await renderApp()
    await logIn()
    expect(menu()).toEqual(['/about', '/connection', '/frequency', '/gps', '/lora', '/network', '/config', '/actions'])
  })

  it('a menu click asks the unsaved-changes callback and stays when it answers true', async () => {
    const { logIn, user, router } = await renderApp()
    await logIn()
    const callback = vi.fn(() => true)
    router.$redirectCallback.set(callback)
    await user.click(screen.getByRole('link', { name: 'Сетевые настройки' }))
    expect(callback).toHaveBeenCalledWith('network')
    expect(window.location.pathname).toBe('/about')

    callback.mockReturnValue(false)
    await user.click(screen.getByRole('link', { name: 'Сетевые настройки' }))
    expect(window.location.pathname).toBe('/network')
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Сетевые настройки')
    expect(screen.getByRole('link', { name: 'Сетевые настройки' })).toHaveAttribute('aria-current', 'page')
  })

  it.each(['/nowhere', '/wifi/extra'])('an unknown address %s shows the device page and keeps the address', async (path) => {
    const { logIn, router } = await renderApp()
    await logIn()
    act(() => router.$router.open(path))
    expect(window.location.pathname).toBe(path)
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Информация об устройстве')
  })

  it('paths match whatever the letter case and a trailing slash', async () => {
    const { logIn, router } = await renderApp()
    await logIn()
    act(() => router.$router.open('/NETWORK/'))
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Сетевые настройки')
  })

  it('losing the connection returns to the login screen', async () => {
    const { logIn, socket } = await renderApp()
    await logIn()
    act(() => socket.close())
    expect(await screen.findByRole('heading', { name: 'Авторизация' })).toBeInTheDocument()
  })

  it('the exit button logs out and reconnects at once', async () => {
    const { logIn, socket, user } = await renderApp()
    await logIn()
    await user.click(screen.getByRole('button', { name: 'Выход' }))
    expect(socket.reconnects).toBe(1)
    expect(await screen.findByRole('heading', { name: 'Авторизация' })).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Выход' })).toBeNull()
  })

  it('the expert switch is stored as JSON', async () => {
    const { logIn, user } = await renderApp()
    await logIn()
    const toggle = screen.getByRole('switch', { name: 'Режим эксперта' })
    await user.click(toggle)
    expect(toggle).toBeChecked()
    expect(localStorage.getItem('expertMode')).toBe('true')
    await user.click(toggle)
    expect(localStorage.getItem('expertMode')).toBe('false')
  })
})

describe('narrow screens', () => {
  it.each([
    { width: 767, menuButton: true },
    { width: 768, menuButton: false },
  ])('at $width px the header shows the menu button: $menuButton', async ({ width, menuButton }) => {
    const { logIn } = await renderApp({ width })
    await logIn()
    expect(screen.queryByRole('button', { name: 'Menu' }) !== null).toBe(menuButton)
    expect(document.querySelector('header img[src="/favicon.svg"]') !== null).toBe(!menuButton)
  })

  it('the logo stays while logged out', async () => {
    await renderApp({ width: 390 })
    expect(screen.queryByRole('button', { name: 'Menu' })).toBeNull()
    expect(document.querySelector('header img[src="/favicon.svg"]')).not.toBeNull()
  })

  it('the menu slides in on the button and closes after navigating', async () => {
    const { logIn, user } = await renderApp({ width: 390 })
    await logIn()
    const panel = screen.getByRole('navigation', { name: 'Menu' }).parentElement!
    expect(panel).toHaveAttribute('data-state', 'closed')
    await user.click(screen.getByRole('button', { name: 'Menu' }))
    expect(panel).toHaveAttribute('data-state', 'open')
    await user.click(screen.getByRole('link', { name: 'Настройка GPS' }))
    expect(window.location.pathname).toBe('/gps')
    expect(panel).toHaveAttribute('data-state', 'closed')
  })
})

describe('theme', () => {
  it.each([
    { prefersDark: true, expected: 'dark' },
    { prefersDark: false, expected: 'light' },
  ])('with nothing stored follows the browser (dark: $prefersDark) and stores it', async ({ prefersDark, expected }) => {
    await renderApp({ prefersDark })
    expect(document.documentElement.className).toBe(expected)
    expect(localStorage.getItem('theme')).toBe(expected)
  })

  it('a stored theme wins, and the button flips it', async () => {
    localStorage.setItem('theme', 'light')
    const { user } = await renderApp({ prefersDark: true })
    expect(document.documentElement.className).toBe('light')
    await user.click(screen.getByRole('button', { name: 'Theme' }))
    expect(document.documentElement.className).toBe('dark')
    expect(localStorage.getItem('theme')).toBe('dark')
    await user.click(screen.getByRole('button', { name: 'Theme' }))
    expect(document.documentElement.className).toBe('light')
  })
})

describe('connection notices', () => {
  const WARNING = 'Потеряно соединение с сервером, попытка переподключения'

  it('warn until the socket opens, count the attempts in place, then say it is restored', async () => {
    const { socket } = await renderApp()
    expect(await screen.findByText(WARNING)).toBeInTheDocument()
    act(() => socket.close())
    act(() => socket.close())
    expect(await screen.findByText(`${WARNING} 2`)).toBeInTheDocument()
    expect(screen.queryByText(WARNING)).toBeNull()
    act(() => socket.open())
    expect(await screen.findByText('Подключение восстановлено')).toBeInTheDocument()
    expect(screen.queryByText(`${WARNING} 2`)).toBeNull()
  })
})
