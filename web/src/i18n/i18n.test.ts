import en from '../../public/translations/en.json'
import es from '../../public/translations/es.json'
import ru from '../../public/translations/ru.json'
import zh from '../../public/translations/zh.json'

type Files = Record<string, Record<string, string>>
const FILES: Record<string, Files> = { ru, en, es, zh }

// Every text group of the application with its number of keys in the
// translation files. Groups of pages still to come are listed as pending;
// when none is pending the files hold 20 groups and 218 keys.
const GROUPS: Record<string, number> = {
  'exit-button': 1,
  'login-form': 9,
  'disconnect-warn': 2,
  router: 12,
  sidebar: 1,
  'device-info': 29,
  'config-form': 29,
  actions: 20,
  'save-buttons': 2,
  'prevent-modal': 4,
  'use-send-settings': 3,
  network: 8,
  wifi: 18,
  'gsm-form': 12,
  frequency: 22,
  connection: 7,
  'other-lora': 6,
  gps: 15,
  server: 15,
  logs: 3,
}
const PENDING = [
  'config-form', 'actions', 'save-buttons', 'prevent-modal', 'use-send-settings', 'network',
  'wifi', 'gsm-form', 'frequency', 'connection', 'other-lora', 'gps', 'server', 'logs',
]

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

// Fresh language stores for every test: the loaded files are cached per page.
async function load() {
  vi.resetModules()
  return import('./index')
}

function serve(files: Partial<Record<string, Files | Error>>) {
  const fetchMock = vi.fn(async (url: string) => {
    const lang = /\/translations\/(\w+)\.json$/.exec(url)?.[1] ?? ''
    const file = files[lang]
    if (file instanceof Error) throw file
    if (!file) return new Response('not found', { status: 404 })
    return new Response(JSON.stringify(file), { headers: { 'Content-Type': 'application/json' } })
  })
  vi.stubGlobal('fetch', fetchMock)
  return fetchMock
}

function preferLanguages(languages: string[]) {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages)
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  preferLanguages(['ru-RU'])
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('translation files', () => {
  it('hold the same groups, keys and placeholders in every language', () => {
    const expected = Object.keys(GROUPS).filter((g) => !PENDING.includes(g))
    for (const [lang, file] of Object.entries(FILES)) {
      expect(Object.keys(file).sort(), lang).toEqual([...expected].sort())
      for (const group of expected) {
        expect(Object.keys(file[group]), `${lang} ${group}`).toHaveLength(GROUPS[group])
        expect(Object.keys(file[group]).sort(), `${lang} ${group}`).toEqual(Object.keys(ru[group as keyof typeof ru]).sort())
        for (const [key, text] of Object.entries(file[group])) {
          expect(text.trim(), `${lang} ${group}.${key}`).not.toBe('')
          expect(placeholders(text), `${lang} ${group}.${key}`).toEqual(placeholders((ru as Files)[group][key]))
        }
      }
    }
  })

  it('the Russian file is exactly the built-in texts', async () => {
    const { i18n } = await load()
    await Promise.all([
      import('@/app/routes'),
      import('@/app/login/messages'),
      import('@/app/disconnect-warn'),
      import('@/app/header/exit-button'),
      import('@/app/sidebar/expert-button'),
      import('@/pages/about/messages'),
    ])
    const builtIn = (i18n.cache as unknown as Record<string, Files>).ru
    expect(builtIn).toEqual(ru)
  })
})

describe('language in force', () => {
  it.each([
    { languages: ['de', 'es'], stored: null, expected: 'es' },
    { languages: ['en-US', 'de'], stored: null, expected: 'ru' },
    { languages: ['fr'], stored: null, expected: 'ru' },
    { languages: ['en', 'es'], stored: 'zh', expected: 'zh' },
    { languages: ['en'], stored: 'xx', expected: 'en' },
  ])('browser $languages with stored $stored is $expected', async ({ languages, stored, expected }) => {
    preferLanguages(languages)
    if (stored) localStorage.setItem('locale', stored)
    const { locale } = await load()
    expect(locale.get()).toBe(expected)
  })

  it('a choice is stored and switches at once', async () => {
    serve({ en })
    const { locale, selectLang } = await load()
    selectLang('en')
    expect(locale.get()).toBe('en')
    expect(localStorage.getItem('locale')).toBe('en')
  })
})

describe('loading texts', () => {
  async function mounted() {
    const lang = await load()
    const { messages } = await import('@/app/login/messages')
    const unbind = messages.subscribe(() => {})
    onTestFinished(unbind)
    return { ...lang, messages }
  }

  it('fetches a language once and switches back and forth without fetching again', async () => {
    const fetchMock = serve({ en })
    const { messages, selectLang } = await mounted()
    expect(messages.get().title).toBe('Авторизация')
    expect(fetchMock).not.toHaveBeenCalled()

    selectLang('en')
    // Until the file arrives the texts shown before stay.
    expect(messages.get().title).toBe('Авторизация')
    await vi.waitFor(() => expect(messages.get().title).toBe('Authorization'))
    selectLang('ru')
    expect(messages.get().title).toBe('Авторизация')
    selectLang('en')
    expect(messages.get().title).toBe('Authorization')
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual(['/translations/en.json'])
  })

  it('keeps the built-in text of a key the file lacks', async () => {
    const { enter: _dropped, ...loginForm } = en['login-form']
    serve({ en: { ...en, 'login-form': loginForm } })
    const { messages, selectLang } = await mounted()
    selectLang('en')
    await vi.waitFor(() => expect(messages.get().title).toBe('Authorization'))
    expect(messages.get().enter).toBe('Войти')
  })

  it('a file that cannot be fetched leaves the texts, and is tried again only after a switch', async () => {
    const fetchMock = serve({ en, es: new Error('offline') })
    const { messages, selectLang } = await mounted()
    selectLang('en')
    await vi.waitFor(() => expect(messages.get().title).toBe('Authorization'))

    selectLang('es')
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2))
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(messages.get().title).toBe('Authorization')
    // Another group shown meanwhile asks for nothing more.
    const { messages: other } = await import('@/app/sidebar/expert-button')
    onTestFinished(other.subscribe(() => {}))
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(fetchMock).toHaveBeenCalledTimes(2)

    serve({ en, es })
    selectLang('en')
    selectLang('es')
    await vi.waitFor(() => expect(messages.get().title).toBe('Iniciar sesión'))
    expect(other.get().expertMode).toBe('Modo experto')
  })

  it('fills placeholders in the language in force', async () => {
    serve({ en })
    const { messages, selectLang } = await mounted()
    expect(messages.get().connectionLost({ count: 3 })).toBe('Соединение потеряно. Попыток переподключения: 3')
    selectLang('en')
    await vi.waitFor(() => expect(messages.get().title).toBe('Authorization'))
    expect(messages.get().connectionLost({ count: 12 })).toBe('Connection lost. Reconnection attempts: 12')
  })
})
