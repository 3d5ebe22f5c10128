/**
 * Schema messages are text keys of the page's text group. A text with named
 * placeholders carries their values after the key, in query form
 * ("freqRange?chan=3&radio=0"), so they survive the form library, which keeps
 * only the message of each issue.
 */
export type MessageParams = Record<string, string | number>

export function formatMessage(key: string, params?: MessageParams): string {
  if (!params || Object.keys(params).length === 0) return key
  const query = new URLSearchParams(Object.entries(params).map(([k, v]) => [k, String(v)]))
  return `${key}?${query.toString()}`
}

export function parseMessage(message: string): { key: string; params: Record<string, string> } {
  const q = message.indexOf('?')
  if (q < 0) return { key: message, params: {} }
  return {
    key: message.slice(0, q),
    params: Object.fromEntries(new URLSearchParams(message.slice(q + 1))),
  }
}
