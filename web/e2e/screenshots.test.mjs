// Pictures of the login page and the device information page, light and
// dark, wide and narrow, for a person to look at (web/e2e/screenshots/).
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'

import { eventually, login, placeholderCount } from './lib/app.mjs'
import { launchBrowser, newPage, screenshot } from './lib/browser.mjs'
import { Host, MODEL } from './lib/host.mjs'

const sizes = [
  { label: 'wide', width: 1280, height: 800 },
  { label: 'narrow', width: 390, height: 844 },
]

describe('screenshots', { timeout: 120000 }, () => {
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

  for (const theme of ['light', 'dark']) {
    for (const size of sizes) {
      it(`${theme} ${size.label}`, async () => {
        const page = await newPage(browser, { ...size, colorScheme: theme })
        try {
          await page.goto(host.url)
          await page.locator('#username').waitFor()
          // Let the connection notices run their course.
          await page.waitForTimeout(2600)
          await screenshot(page, `login-${theme}-${size.label}`)
          await login(page)
          await page.waitForURL(`${host.url}/about`)
          await eventually(async () => (await placeholderCount(page)) === 0, 10000, 'all values filled')
          await page.waitForTimeout(300)
          assert.equal(await page.evaluate(() => document.documentElement.className), theme)
          await screenshot(page, `about-${theme}-${size.label}`)
          if (size.label === 'narrow') {
            await page.getByRole('button', { name: 'Menu' }).click()
            await page.waitForTimeout(400)
            await screenshot(page, `menu-${theme}-${size.label}`)
          }
        } finally {
          await page.context().close()
        }
      })
    }
  }
})
