import { ExitButton } from './exit-button'
import { LangSelect } from './lang-select'
import { LogoSpot } from './logo-spot'
import { ThemeButton } from './theme-button'

export function Header() {
  return (
    <header className="z-40 flex h-10 items-center justify-between gap-2 border-b bg-header px-3 backdrop-blur supports-[backdrop-filter]:bg-header">
      <div className="flex items-center">
        <LogoSpot />
      </div>
      <div className="flex items-center gap-2">
        <ThemeButton />
        <LangSelect />
        <ExitButton />
      </div>
    </header>
  )
}
