// What a user does on the configurator's pages, shared by the test files.
import assert from 'node:assert/strict'
import { setTimeout as sleep } from 'node:timers/promises'

export async function login(page, user = 'admin', password = 'admin') {
  await page.locator('#username').fill(user)
  await page.locator('#password').fill(password)
  await page.locator('button[type=submit]').click()
}

/** Polls `fn` until it returns a truthy value; fails after `ms`. */
export async function eventually(fn, ms = 10000, what = 'condition') {
  const deadline = Date.now() + ms
  let last
  while (Date.now() < deadline) {
    last = await fn()
    if (last) return last
    await sleep(100)
  }
  assert.fail(`${what} not reached within ${ms} ms (last: ${JSON.stringify(last)})`)
}

/** The labels of the side menu, in order. */
export function menuRoutes(page) {
  return page.locator('nav a[data-slot=sidebar-item]').evaluateAll((links) =>
    links.map((a) => new URL(a.href).pathname.slice(1)),
  )
}

/** Name → value of every row of the device information lists. */
export function aboutValues(page) {
  return page.evaluate(() => {
    const rows = {}
    for (const dt of document.querySelectorAll('main dt')) {
      rows[dt.textContent.trim()] = dt.nextElementSibling?.textContent.trim() ?? ''
    }
    return rows
  })
}

export const placeholderCount = (page) => page.locator('main [data-slot=skeleton]').count()
