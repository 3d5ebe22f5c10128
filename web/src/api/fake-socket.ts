/**
 * An in-memory stand-in for the page's socket, for tests: records what is
 * sent and delivers messages and connection events on demand.
 */
export class FakeSocket {
  readonly sent: string[] = []
  readyState = 0
  retryCount = 0
  reconnects = 0
  private readonly listeners = new Map<string, Set<(event: never) => void>>()

  send(data: string): void {
    this.sent.push(data)
  }

  addEventListener(type: string, listener: (event: never) => void): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set())
    this.listeners.get(type)!.add(listener)
  }

  removeEventListener(type: string, listener: (event: never) => void): void {
    this.listeners.get(type)?.delete(listener)
  }

  /** Delivers one incoming message; listener errors reach the caller. */
  receive(data: unknown): void {
    this.dispatch('message', new MessageEvent('message', { data }))
  }

  open(): void {
    this.readyState = 1
    this.dispatch('open', new Event('open'))
  }

  /** The connection ends; a reconnecting socket counts the next attempt. */
  close(): void {
    this.readyState = 3
    this.retryCount += 1
    this.dispatch('close', new Event('close'))
  }

  /** Closes an open or connecting socket and starts over with no delay. */
  reconnect(): void {
    this.reconnects += 1
    this.retryCount = -1
    if (this.readyState === 1 || this.readyState === 0) this.close()
    this.retryCount = Math.max(this.retryCount, 0)
    this.readyState = 0
  }

  private dispatch(type: string, event: Event): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) {
      ;(listener as (event: Event) => void)(event)
    }
  }
}
