import type * as React from 'react'

import { navigateFromMenu } from './router'

/** An anchor whose clicks the application handles, so unsaved changes can stop it. */
export function Link({ href, onClick, ...props }: React.ComponentProps<'a'> & { href: string }) {
  return (
    <a
      href={href}
      onClick={(event) => {
        onClick?.(event)
        if (event.defaultPrevented) return
        // Let the browser open new tabs and windows as it likes.
        if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) {
          return
        }
        event.preventDefault()
        navigateFromMenu(new URL(href, window.location.href).pathname)
      }}
      {...props}
    />
  )
}
