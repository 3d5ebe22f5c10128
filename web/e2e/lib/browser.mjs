// Debian's Chromium, headless, driven through playwright-core.
import { mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'

import { chromium } from 'playwright-core'

const EXECUTABLE = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium'

export const SCREENSHOT_DIR = resolve(import.meta.dirname, '../screenshots')

/**
 * One browser; playwright gives it a fresh temporary profile, and each test
 * gets its own context (fresh storage).
 */
export function launchBrowser() {
  return chromium.launch({
    executablePath: EXECUTABLE,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

/**
 * Records the text of every notice that appears, in order, so a test can
 * check a sequence even when a notice is only up for a moment.
 */
export const recordNotices = () => {
  window.__notices = []
  const seen = new WeakMap()
  const scan = () => {
    for (const toast of document.querySelectorAll('[data-sonner-toast]')) {
      const text = toast.querySelector('[data-title]')?.textContent ?? ''
      if (seen.get(toast) !== text) {
        seen.set(toast, text)
        window.__notices.push(text)
      }
    }
  }
  new MutationObserver(scan).observe(document, { childList: true, subtree: true, characterData: true })
}

export async function newPage(browser, { width = 1280, height = 800, colorScheme = 'light', locale = 'ru-RU' } = {}) {
  const context = await browser.newContext({
    viewport: { width, height },
    colorScheme,
    locale,
  })
  await context.addInitScript(recordNotices)
  const page = await context.newPage()
  page.setDefaultTimeout(10000)
  return page
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true })
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) })
}

export const notices = (page) => page.evaluate(() => window.__notices)
