import type * as React from 'react'

import { Card, CardContent, CardHeader, CardTitle } from '@/components/ui/card'

/** A card that fills the page area; its body scrolls when the page is taller. */
export function SettingsLayout({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <Card className="h-full min-h-0 gap-0 overflow-hidden py-0">
      <CardHeader className="border-b px-4 py-3.5 sm:px-6 sm:py-4 [.border-b]:pb-3.5 sm:[.border-b]:pb-4">
        <CardTitle className="text-xl font-semibold tracking-tight sm:text-2xl">
          <h1>{title}</h1>
        </CardTitle>
      </CardHeader>
      <CardContent className="min-h-0 flex-1 overflow-y-auto px-4 py-4 sm:px-6 sm:py-5">{children}</CardContent>
    </Card>
  )
}
