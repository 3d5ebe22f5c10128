import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

import type { Plugin } from 'vite'

const LANGS = ['ru', 'en', 'zh', 'es'] as const
const GROUP = 'device-info'

/** Text key → the environment variable that overrides it (optionally with a _RU/_EN/_ZH/_ES suffix). */
const KEYS = {
  norselName: 'VITE_MAKER_NAME',
  norselAddress: 'VITE_MAKER_ADDRESS',
  norselTel: 'VITE_MAKER_TEL',
} as const

type MakerKey = keyof typeof KEYS
type MakerTexts = Record<MakerKey, string>
type TranslationFile = Record<string, Record<string, string>>

function overrides(env: Record<string, string>, lang: string): Partial<MakerTexts> {
  const result: Partial<MakerTexts> = {}
  for (const [key, name] of Object.entries(KEYS) as [MakerKey, string][]) {
    const value = env[`${name}_${lang.toUpperCase()}`] ?? env[name]
    if (value) result[key] = value
  }
  return result
}

function readFile(dir: string, lang: string): TranslationFile {
  return JSON.parse(readFileSync(join(dir, `${lang}.json`), 'utf8')) as TranslationFile
}

function patched(file: TranslationFile, extra: Partial<MakerTexts>): TranslationFile {
  return { ...file, [GROUP]: { ...file[GROUP], ...extra } }
}

/**
 * The maker's contact texts are build settings. The translation files carry
 * neutral defaults; VITE_MAKER_NAME / _ADDRESS / _TEL (or per-language
 * VITE_MAKER_NAME_EN and so on) replace them in every file and in the built-in
 * Russian texts, which the app reads from __MAKER_TEXTS__.
 */
export function makerTexts(env: Record<string, string>, publicDir: string): Plugin {
  const sourceDir = join(publicDir, 'translations')
  const ru = readFile(sourceDir, 'ru')[GROUP] ?? {}
  const builtIn: MakerTexts = {
    norselName: ru.norselName ?? '',
    norselAddress: ru.norselAddress ?? '',
    norselTel: ru.norselTel ?? '',
    ...overrides(env, 'ru'),
  }
  let outDir = ''

  return {
    name: 'maker-texts',
    config: () => ({ define: { __MAKER_TEXTS__: JSON.stringify(builtIn) } }),
    configResolved(config) {
      outDir = config.build.outDir
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const lang = /^\/translations\/(\w+)\.json$/.exec(req.url ?? '')?.[1]
        if (!lang || !(LANGS as readonly string[]).includes(lang)) return next()
        res.setHeader('Content-Type', 'application/json')
        res.end(JSON.stringify(patched(readFile(sourceDir, lang), overrides(env, lang))))
      })
    },
    writeBundle() {
      const targetDir = join(outDir, 'translations')
      for (const lang of LANGS) {
        const extra = overrides(env, lang)
        if (Object.keys(extra).length === 0) continue
        writeFileSync(
          join(targetDir, `${lang}.json`),
          JSON.stringify(patched(readFile(targetDir, lang), extra), null, 2) + '\n',
        )
      }
    },
  }
}
