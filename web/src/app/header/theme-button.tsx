import { useStore } from '@nanostores/react'
import { MoonIcon, SunIcon } from 'lucide-react'

import { Button } from '@/components/ui/button'

import { $theme, toggleTheme } from '../theme'

export function ThemeButton() {
  const theme = useStore($theme)
  return (
    <Button variant="outline" size="icon-sm" aria-label="Theme" onClick={toggleTheme}>
      {theme === 'dark' ? <MoonIcon /> : <SunIcon />}
    </Button>
  )
}
