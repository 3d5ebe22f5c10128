import { useStore } from '@nanostores/react'
import {
  browser,
  type ComponentsJSON,
  createI18n,
  localeFrom,
  type LocaleStore,
} from '@nanostores/i18n'
import { persistentAtom } from '@nanostores/persistent'

export { params } from '@nanostores/i18n'

export const LANGS = ['ru', 'en', 'zh', 'es'] as const
export type Lang = (typeof LANGS)[number]

/** Russian texts live in the code; the other languages come from /translations/<lang>.json. */
export const BASE_LANG: Lang = 'ru'

/** The user's explicit choice; also follows choices made in other tabs (storage event). */
export const setting = persistentAtom<Lang | undefined>('locale', undefined, {
  decode: (value) => (LANGS.includes(value as Lang) ? (value as Lang) : undefined),
  encode: (value) => value,
})

export const locale: LocaleStore<Lang> = localeFrom(
  setting,
  browser({ available: LANGS, fallback: BASE_LANG }),
)

const files = new Map<Lang, Promise<ComponentsJSON>>()
const failed = new Set<Lang>()

// A file that failed stays failed until the language changes, so it is not
// requested again for every group that mounts meanwhile.
locale.listen(() => {
  for (const lang of failed) files.delete(lang)
  failed.clear()
})

/**
 * Fetches a whole translation file once per language. On failure the texts stay
 * as they were: the promise never settles, so nothing is re-rendered.
 */
export function loadTranslations(lang: Lang): Promise<ComponentsJSON> {
  let file = files.get(lang)
  if (!file) {
    file = fetch(`/translations/${lang}.json`)
      .then((res) => {
        if (!res.ok) throw new Error(`HTTP ${res.status}`)
        return res.json() as Promise<ComponentsJSON>
      })
      .catch((err: unknown) => {
        console.warn(`translations for "${lang}" are unavailable:`, err)
        failed.add(lang)
        return new Promise<ComponentsJSON>(() => {})
      })
    files.set(lang, file)
  }
  return file
}

export const i18n = createI18n(locale, {
  baseLocale: BASE_LANG,
  get: (code) => loadTranslations(code),
})

export function selectLang(lang: Lang): void {
  setting.set(lang)
}

export function useLang(): Lang {
  return useStore(locale)
}
