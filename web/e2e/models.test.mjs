import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'

import { aboutValues, eventually, login, menuRoutes, placeholderCount } from './lib/app.mjs'
import { launchBrowser, newPage } from './lib/browser.mjs'
import { MODEL, withHost } from './lib/host.mjs'

// What the menu offers and the about page says for each model kind of the simulator.
const cases = [
  {
    name: 'Alvo',
    model: MODEL.Alvo,
    menu: ['about', 'connection', 'frequency', 'gps', 'lora', 'network', 'wifi', 'config', 'actions'],
    picture: '/alvo.svg',
    values: { 'Каналов LoRa': '8', 'Поддержка GSM': 'Нет', 'Поддержка GNSS': 'Нет', 'Поддержка Wi-Fi': 'Есть' },
    hardware: false,
    hidden: { route: 'logs', title: 'Логи LoRaWAN' },
  },
  {
    name: 'Brenu',
    model: MODEL.Brenu,
    menu: ['about', 'connection', 'frequency', 'gps', 'lora', 'logs', 'server', 'network', 'gsm', 'config', 'actions'],
    picture: '/brenu.svg',
    values: { 'Каналов LoRa': '8', 'Поддержка GSM': 'Есть', 'Поддержка GNSS': 'Есть', 'Поддержка Wi-Fi': 'Нет' },
    hardware: true,
    hidden: { route: 'wifi', title: 'Настройки Wi-Fi' },
  },
]

describe('menu and device information per model kind', { timeout: 120000 }, () => {
  let browser
  before(async () => {
    browser = await launchBrowser()
  })
  after(async () => {
    await browser?.close()
  })

  for (const c of cases) {
    it(c.name, () =>
      withHost({ model: c.model }, async (host) => {
        const page = await newPage(browser)
        try {
          await page.goto(host.url)
          await login(page)
          await page.waitForURL(`${host.url}/about`)
          await eventually(async () => (await placeholderCount(page)) === 0, 10000, 'all values filled')
          assert.deepEqual(await menuRoutes(page), c.menu)
          const values = await aboutValues(page)
          for (const [name, value] of Object.entries(c.values)) assert.equal(values[name], value, name)
          assert.equal(
            await page.getByRole('heading', { name: 'Аппаратное обеспечение' }).count(),
            c.hardware ? 1 : 0,
          )
          assert.ok(await page.locator(`main img[src="${c.picture}"]`).isVisible())
          // A page whose menu item is hidden still opens from its address.
          await page.evaluate((path) => {
            history.pushState(null, '', path)
            dispatchEvent(new PopStateEvent('popstate'))
          }, `/${c.hidden.route}`)
          await page.getByRole('heading', { level: 1, name: c.hidden.title }).waitFor()
        } finally {
          await page.context().close()
        }
      }),
    )
  }
})
