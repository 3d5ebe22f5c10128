import { LanguagesIcon } from 'lucide-react'

import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { type Lang, selectLang, useLang } from '@/i18n'

/** Each language is named in itself, so anyone can find their own. */
const LANGUAGE_NAMES: [Lang, string][] = [
  ['ru', 'Русский'],
  ['en', 'English'],
  ['zh', '中文'],
  ['es', 'Español'],
]

export function LangSelect() {
  const lang = useLang()
  return (
    <Select value={lang} onValueChange={(value) => selectLang(value as Lang)}>
      <SelectTrigger size="sm" className="w-[130px] justify-start" aria-label="Language">
        <LanguagesIcon />
        <SelectValue />
      </SelectTrigger>
      <SelectContent align="end">
        {LANGUAGE_NAMES.map(([code, name]) => (
          <SelectItem key={code} value={code} lang={code}>
            {name}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  )
}
