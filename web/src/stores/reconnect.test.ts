import ReconnectingWebSocket from 'partysocket/ws'
import { RECONNECT_OPTIONS, socketUrl } from './connection'

/** A browser WebSocket that opens or fails only when the test says so. */
class ScriptedWebSocket extends EventTarget {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSING = 2
  static CLOSED = 3
  static created: ScriptedWebSocket[] = []
  readyState = 0
  binaryType = 'blob'
  readonly createdAt = Date.now()
  constructor(readonly url: string) {
    super()
    ScriptedWebSocket.created.push(this)
  }
  send(_data: string): void {}
  close(): void {
    this.readyState = 3
  }
  accept(): void {
    this.readyState = 1
    this.dispatchEvent(new Event('open'))
  }
  drop(): void {
    this.readyState = 3
    this.dispatchEvent(new CloseEvent('close', { code: 1006 }))
  }
}

const attemptTimes = () => ScriptedWebSocket.created.map((ws) => ws.createdAt)

describe('reconnecting socket settings', () => {
  const D = RECONNECT_OPTIONS.minReconnectionDelay
  let socket: ReconnectingWebSocket

  beforeEach(() => {
    vi.useFakeTimers({ now: 0 })
    ScriptedWebSocket.created = []
    socket = new ReconnectingWebSocket('ws://station/ws', undefined, {
      ...RECONNECT_OPTIONS,
      WebSocket: ScriptedWebSocket,
    })
  })

  afterEach(() => {
    socket.close()
    vi.useRealTimers()
  })

  it('uses the fixed settings and a minimum delay between 1000 and 5000 ms', () => {
    expect(RECONNECT_OPTIONS).toMatchObject({
      maxReconnectionDelay: 10000,
      reconnectionDelayGrowFactor: 1.3,
      minUptime: 5000,
      connectionTimeout: 4000,
      maxRetries: Number.POSITIVE_INFINITY,
      maxEnqueuedMessages: Number.POSITIVE_INFINITY,
      startClosed: false,
    })
    expect(D).toBeGreaterThanOrEqual(1000)
    expect(D).toBeLessThan(5000)
  })

  it('addresses the host that served the page', () => {
    expect(socketUrl({ host: '10.0.0.7:8080' })).toBe('ws://10.0.0.7:8080/ws')
    expect(socketUrl({ host: 'station' })).toBe('ws://station/ws')
  })

  it('gives up an attempt after 4000 ms and waits D, 1.3 D, 1.69 D … up to 10 s', async () => {
    await vi.advanceTimersByTimeAsync(0)
    for (let i = 0; i < 9; i++) await vi.advanceTimersByTimeAsync(14000)
    const times = attemptTimes()
    const waits = times.slice(1).map((t, i) => t - times[i] - 4000)
    expect(times[0]).toBe(0)
    const expected = [1, 1.3, 1.69, 2.197, 2.8561, 3.71293, 4.826809].map((f) => Math.min(D * f, 10000))
    // Timers run on whole milliseconds.
    expected.forEach((wait, i) => expect(Math.abs(waits[i] - wait)).toBeLessThanOrEqual(1))
    expect(Math.max(...waits)).toBeLessThanOrEqual(10000)
  })

  it('keeps lengthening the delay over connections shorter than 5000 ms', async () => {
    await vi.advanceTimersByTimeAsync(0)
    // Opens the latest attempt, keeps it for `uptime`, drops it and returns
    // the wait until the next attempt.
    const cycle = async (uptime: number) => {
      const ws = ScriptedWebSocket.created.at(-1)!
      ws.accept()
      await vi.advanceTimersByTimeAsync(uptime)
      const attempts = ScriptedWebSocket.created.length
      const droppedAt = Date.now()
      ws.drop()
      await vi.advanceTimersToNextTimerAsync()
      await vi.advanceTimersByTimeAsync(0)
      return ScriptedWebSocket.created[attempts].createdAt - droppedAt
    }
    const near = (actual: number, expected: number) =>
      expect(Math.abs(actual - expected)).toBeLessThanOrEqual(1)
    near(await cycle(4000), D)
    near(await cycle(4000), Math.min(D * 1.3, 10000))
    near(await cycle(4000), Math.min(D * 1.69, 10000))
    // A connection that outlives the minimum uptime starts over at D.
    near(await cycle(5000), D)
  })

  it('holds what is sent while closed and sends it, in order, on opening', async () => {
    const sent: string[] = []
    await vi.advanceTimersByTimeAsync(0)
    const ws = ScriptedWebSocket.created[0]
    ws.send = (data: string) => void sent.push(data)
    for (let i = 0; i < 1000; i++) socket.send(`m${i}`)
    ws.accept()
    expect(sent).toHaveLength(1000)
    expect(sent[0]).toBe('m0')
    expect(sent[999]).toBe('m999')
  })
})
