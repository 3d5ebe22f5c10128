/// <reference types="vite/client" />

/** The maker's contact texts in the built-in language, fixed at build time. */
declare const __MAKER_TEXTS__: {
  norselName: string
  norselAddress: string
  norselTel: string
}

interface ImportMetaEnv {
  readonly VITE_MAKER_NAME?: string
  readonly VITE_MAKER_ADDRESS?: string
  readonly VITE_MAKER_TEL?: string
}
