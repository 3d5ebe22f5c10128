import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'

import { aboutValues, eventually, login, menuRoutes, placeholderCount } from './lib/app.mjs'
import { launchBrowser, newPage, notices } from './lib/browser.mjs'
import { Host, MODEL } from './lib/host.mjs'

const WARNING = 'Потеряно соединение с сервером, попытка переподключения'
const RESTORED = 'Подключение восстановлено'

describe('shell and login against a Cadri', { timeout: 120000 }, () => {
  let browser
  let host

  before(async () => {
    host = new Host({ model: MODEL.Cadri })
    await host.start()
    browser = await launchBrowser()
  })

  after(async () => {
    await browser?.close()
    await host?.dispose()
  })

  it('shows the connection warning on load, then the restored notice', async () => {
    const page = await newPage(browser)
    try {
      await page.goto(host.url)
      const seen = await eventually(
        async () => {
          const list = await notices(page)
          return list.includes(RESTORED) && list
        },
        10000,
        'restored notice',
      )
      assert.ok(seen.indexOf(WARNING) >= 0, `warning missing from ${JSON.stringify(seen)}`)
      assert.ok(seen.indexOf(WARNING) < seen.indexOf(RESTORED), JSON.stringify(seen))
      await page.getByRole('heading', { name: 'Авторизация' }).waitFor()
    } finally {
      await page.context().close()
    }
  })

  it('shows the wrong-credentials alert until a field loses the focus', async () => {
    const page = await newPage(browser)
    try {
      await page.goto(host.url)
      await login(page, 'admin', 'not-the-password')
      const alert = page.getByRole('alert')
      await alert.waitFor()
      assert.equal((await alert.textContent()).trim(), 'Неверный логин или пароль')
      for (const id of ['#username', '#password']) {
        assert.equal(await page.locator(id).getAttribute('aria-invalid'), 'true', id)
      }
      // The submit button kept the focus; moving it into a field and out again clears the alert.
      await page.locator('#password').focus()
      await page.locator('#username').focus()
      await alert.waitFor({ state: 'detached' })
      assert.equal(await page.locator('#username').getAttribute('aria-invalid'), null)
      // The form stays filled and usable.
      assert.equal(await page.locator('#username').inputValue(), 'admin')
    } finally {
      await page.context().close()
    }
  })

  it('an empty password is refused by the browser and nothing is sent', async () => {
    const page = await newPage(browser)
    const sent = []
    page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(String(f.payload))))
    try {
      await page.goto(host.url)
      await eventually(() => notices(page).then((n) => n.includes(RESTORED)), 10000, 'connection')
      await page.locator('#username').fill('admin')
      await page.locator('button[type=submit]').click()
      await page.waitForTimeout(300)
      assert.deepEqual(sent.filter((f) => f.startsWith('LOGIN')), [])
      assert.equal(await page.locator('#password').evaluate((el) => el.validity.valueMissing), true)
    } finally {
      await page.context().close()
    }
  })

  it('a login from /gsm lands on /about with every value filled and the full menu', async () => {
    const page = await newPage(browser)
    try {
      await page.goto(`${host.url}/gsm`)
      const historyLength = await page.evaluate(() => history.length)
      await login(page)
      await page.waitForURL(`${host.url}/about`)
      assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Информация об устройстве')
      // The landing replaces the entry of /gsm instead of adding one.
      assert.equal(await page.evaluate(() => history.length), historyLength)

      await eventually(async () => (await placeholderCount(page)) === 0, 10000, 'all values filled')
      const values = await aboutValues(page)
      for (const name of ['Модель', 'Gateway ID', 'MAC адрес', 'Ревизия платы', 'Дата производства']) {
        assert.ok(values[name], `${name} is empty`)
      }
      assert.match(values['MAC адрес'], /^([0-9A-F]{2}:){5}[0-9A-F]{2}$/i)
      assert.equal(values['Каналов LoRa'], '16')
      assert.equal(values['Поддержка GNSS'], 'Есть')
      assert.equal(values['Поддержка GSM'], 'Есть')
      assert.equal(values['Поддержка Wi-Fi'], 'Есть')
      assert.ok(values['Модуль GSM'])
      assert.ok(values['Модуль GNSS'])
      assert.match(values['Версия дашборда'], /^\d+\.\d+\.\d+$/)
      assert.ok(values['Архитектура'])
      assert.equal(values['Платформа'], 'Linux')
      assert.ok(values['Версия ядра'])
      assert.ok(await page.locator('main img[src="/cadri.svg"]').isVisible())

      assert.deepEqual(await menuRoutes(page), [
        'about', 'connection', 'frequency', 'gps', 'lora', 'logs', 'server',
        'network', 'wifi', 'gsm', 'config', 'actions',
      ])
      // The menu navigates inside the application and marks the current page.
      await page.locator('nav a[href="/network"]').click()
      await page.waitForURL(`${host.url}/network`)
      assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Сетевые настройки')
      assert.equal(await page.locator('nav a[aria-current=page]').getAttribute('href'), '/network')
    } finally {
      await page.context().close()
    }
  })

  it('switching to English fetches en.json once and translates every visible text', async () => {
    const page = await newPage(browser)
    // What the application asks for, and what goes over the network (the
    // start page's preload hint counts there, and the application's fetch reuses it).
    await page.addInitScript(() => {
      window.__fetched = []
      const fetch = window.fetch
      window.fetch = (input, init) => {
        window.__fetched.push(String(input))
        return fetch(input, init)
      }
    })
    const requests = []
    page.on('request', (req) => {
      if (req.url().endsWith('/translations/en.json')) requests.push(req.resourceType())
    })
    try {
      await page.goto(host.url)
      await login(page)
      await page.waitForURL(`${host.url}/about`)
      await eventually(async () => (await placeholderCount(page)) === 0, 10000, 'all values filled')

      const chooseLanguage = async (name) => {
        await page.getByRole('combobox', { name: 'Language' }).click()
        await page.getByRole('option', { name }).click()
      }
      await chooseLanguage('English')
      await page.getByRole('heading', { name: 'Device Information' }).waitFor()
      const cyrillic = await page.evaluate(() => document.body.innerText.match(/[А-Яа-яЁё]+/g))
      assert.equal(cyrillic, null, `Russian text left: ${cyrillic}`)
      assert.ok(await page.getByText('Expert mode').isVisible())
      assert.ok(await page.getByRole('button', { name: 'Exit' }).isVisible())

      await chooseLanguage('Русский')
      await page.getByRole('heading', { name: 'Информация об устройстве' }).waitFor()
      await chooseLanguage('English')
      await page.getByRole('heading', { name: 'Device Information' }).waitFor()
      const fetched = await page.evaluate(() => window.__fetched)
      assert.deepEqual(fetched, ['/translations/en.json'])
      assert.equal(requests.length, 1, `en.json requested ${requests.length} times: ${requests}`)
      assert.equal(await page.evaluate(() => localStorage.getItem('locale')), 'en')

      // The choice survives a reload, and the login screen is in English too.
      await page.reload()
      await page.getByRole('heading', { name: 'Authorization' }).waitFor()
      assert.equal(await page.evaluate(() => document.body.innerText.match(/[А-Яа-яЁё]+/g)), null)
    } finally {
      await page.context().close()
    }
  })

  it('the theme follows the system at first, then the button, across reloads', async () => {
    const page = await newPage(browser, { colorScheme: 'dark' })
    try {
      await page.goto(host.url)
      const state = () =>
        page.evaluate(() => [document.documentElement.className, localStorage.getItem('theme')])
      assert.deepEqual(await state(), ['dark', 'dark'])
      await page.getByRole('button', { name: 'Theme' }).click()
      assert.deepEqual(await state(), ['light', 'light'])
      await page.reload()
      await page.getByRole('heading', { name: 'Авторизация' }).waitFor()
      assert.deepEqual(await state(), ['light', 'light'])
    } finally {
      await page.context().close()
    }
  })

  it('expert mode is stored as JSON and survives a reload', async () => {
    const page = await newPage(browser)
    try {
      await page.goto(host.url)
      await login(page)
      await page.waitForURL(`${host.url}/about`)
      const toggle = page.getByRole('switch', { name: 'Режим эксперта' })
      assert.equal(await toggle.getAttribute('aria-checked'), 'false')
      await toggle.click()
      assert.equal(await page.evaluate(() => localStorage.getItem('expertMode')), 'true')
      await page.reload()
      await login(page)
      await page.waitForURL(`${host.url}/about`)
      assert.equal(await toggle.getAttribute('aria-checked'), 'true')
    } finally {
      await page.context().close()
    }
  })

  it('a host restart returns to the login page with the warning; a later login works', async () => {
    const page = await newPage(browser)
    try {
      await page.goto(host.url)
      await login(page)
      await page.waitForURL(`${host.url}/about`)
      await page.evaluate(() => {
        window.__notices = []
      })

      await host.restart()
      await page.getByRole('heading', { name: 'Авторизация' }).waitFor({ timeout: 10000 })
      const seen = await eventually(
        async () => {
          const list = await notices(page)
          return list.includes(RESTORED) && list
        },
        30000,
        'reconnection',
      )
      assert.ok(seen.some((text) => text.startsWith(WARNING)), JSON.stringify(seen))

      await login(page)
      await page.getByRole('heading', { name: 'Информация об устройстве' }).waitFor()
      await eventually(async () => (await placeholderCount(page)) === 0, 10000, 'values after relogin')
    } finally {
      await page.context().close()
    }
  })
})
