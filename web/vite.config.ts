/// <reference types="vitest/config" />
import { fileURLToPath, URL } from 'node:url'
import tailwindcss from '@tailwindcss/vite'
import react from '@vitejs/plugin-react'
import { defineConfig, loadEnv, type Plugin } from 'vite'

import { makerTexts } from './vite/maker-texts.ts'

/**
 * tseep compiles its listener loops with a direct eval. A direct eval anywhere
 * in the bundle stops the minifier from renaming top-level names, which costs
 * about a third of the main chunk. The compiled code uses only its own
 * parameter, so an indirect eval does the same job.
 */
function tseepIndirectEval(): Plugin {
  return {
    name: 'tseep-indirect-eval',
    transform: {
      filter: { id: /tseep[\\/]lib[\\/]task-collection[\\/]bake-collection\.js$/ },
      handler: (code) => code.replaceAll('eval(funcFactoryCode)', '(0, eval)(funcFactoryCode)'),
    },
  }
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), 'VITE_')
  const publicDir = fileURLToPath(new URL('./public', import.meta.url))
  return {
    plugins: [react(), tailwindcss(), makerTexts(env, publicDir), tseepIndirectEval()],
    resolve: {
      alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
    },
    build: {
      outDir: '../static',
      emptyOutDir: true,
      // The host embeds every file; source maps would only add weight.
      sourcemap: false,
    },
    test: {
      environment: 'jsdom',
      globals: true,
      setupFiles: ['./src/test/setup.ts'],
      include: ['src/**/*.test.{ts,tsx}'],
      css: false,
      testTimeout: 15000,
      // Notices keep their state in the module; re-import it with the app in each test.
      server: { deps: { inline: ['sonner'] } },
    },
  }
})
