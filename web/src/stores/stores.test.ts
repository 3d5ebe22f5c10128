import { FakeSocket } from '@/api/fake-socket'

const SETTINGS_REQUEST = 'REQUEST.{[--26]}'

// Every test gets fresh modules: a fresh protocol client and fresh stores.
async function load() {
  vi.resetModules()
  const stores = await import('./index')
  const apiModule = await import('@/api')
  const socket = new FakeSocket()
  stores.startConnection(socket)
  return { ...stores, ...apiModule, socket }
}

function record(extra: Record<string, unknown> = {}) {
  return {
    '8': '00:1e:c0:aa:bb:cc',
    '13': 'TL-LTE4',
    '14': 'TL-GN7',
    '100': { '110': 'AA555A0000000101', '111': '10.0.0.5' },
    '150': {},
    '200': {},
    '350': { '351': 3 },
    '400': { '430': '1' },
    ...extra,
  }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('connection', () => {
  it('is disconnected until the socket opens, and copies state and retry count', async () => {
    const s = await load()
    expect(s.$isDisconnected.get()).toBe(true)
    expect(s.$connectionState.get()).toBe(0)
    s.socket.open()
    expect(s.$isDisconnected.get()).toBe(false)
    s.socket.close()
    expect(s.$connectionState.get()).toBe(3)
    expect(s.$reconnectTimes.get()).toBe(1)
    s.socket.close()
    expect(s.$reconnectTimes.get()).toBe(2)
    expect(s.$isDisconnected.get()).toBe(true)
  })

  it('binds the protocol client to the socket once', async () => {
    const s = await load()
    expect(s.startConnection(new FakeSocket())).toBe(s.socket)
    // A second start opens no second socket of its own.
    const opened = vi.fn()
    vi.stubGlobal('WebSocket', opened)
    expect(s.startConnection()).toBe(s.socket)
    await vi.advanceTimersByTimeAsync(10000)
    expect(opened).not.toHaveBeenCalled()
    vi.unstubAllGlobals()
    s.socket.receive('CONNECT.{[1 2]}')
    expect(s.$bsType.get()).toBe(s.BS_TYPE.Cadri)
    s.api.restart()
    expect(s.socket.sent).toEqual(['REQUEST.{[--90]}'])
  })
})

describe('login', () => {
  async function loggedIn() {
    const s = await load()
    s.socket.open()
    const done = s.login('admin', 'admin')
    s.socket.receive('LOGIN.{[1]}')
    await done
    return s
  }

  it('sends the user and the hash, and is sending until the answer', async () => {
    const s = await load()
    s.socket.open()
    const done = s.login('admin', 'admin')
    expect(s.socket.sent).toEqual(['LOGIN.{[admin\n5c133a2c]}'])
    expect(s.$authSending.get()).toBe(true)
    s.socket.receive('LOGIN.{[1]}')
    await done
    expect(s.$isAuth.get()).toBe(true)
    expect(s.$authError.get()).toBe('')
    expect(s.$authSending.get()).toBe(false)
  })

  it.each([
    ['0', 'wrong'],
    ['5', 'wrong'],
    ['2', 'already'],
  ])('keys the answer %s as %s', async (answer, key) => {
    const s = await load()
    const done = s.login('admin', 'bad')
    s.socket.receive(`LOGIN.{[${answer}]}`)
    await done
    expect(s.$isAuth.get()).toBe(false)
    expect(s.$authError.get()).toBe(key)
    expect(s.$authSending.get()).toBe(false)
  })

  it('keys a missing answer as timeout after 4000 ms', async () => {
    const s = await load()
    const done = s.login('admin', 'admin')
    await vi.advanceTimersByTimeAsync(3999)
    expect(s.$authSending.get()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(s.$authError.get()).toBe('timeout')
    expect(s.$authSending.get()).toBe(false)
  })

  it('tells errors apart by identity, not by text', async () => {
    const s = await load()
    expect(s.authErrorKey(s.LoginWrongError)).toBe('wrong')
    expect(s.authErrorKey(new Error('login wrong'))).toBe('unknown')
    expect(s.authErrorKey(new Error('command timeout'))).toBe('unknown')
    expect(s.authErrorKey('whatever')).toBe('unknown')
  })

  it('clears an earlier failure on success', async () => {
    const s = await load()
    const first = s.login('admin', 'bad')
    s.socket.receive('LOGIN.{[0]}')
    await first
    expect(s.$authError.get()).toBe('wrong')
    s.clearAuthError()
    expect(s.$authError.get()).toBe('')
    const second = s.login('admin', 'bad')
    s.socket.receive('LOGIN.{[0]}')
    await second
    const third = s.login('admin', 'admin')
    s.socket.receive('LOGIN.{[1]}')
    await third
    expect(s.$authError.get()).toBe('')
  })

  it('does nothing while logged in', async () => {
    const s = await loggedIn()
    s.socket.sent.length = 0
    await s.login('admin', 'admin')
    expect(s.socket.sent).toEqual([])
  })

  it('ends with every close of the socket', async () => {
    const s = await loggedIn()
    s.socket.close()
    expect(s.$isAuth.get()).toBe(false)
  })

  it('logout reconnects at once and keeps what is known of the station', async () => {
    const s = await loggedIn()
    s.socket.receive('CONNECT.{[1 2]}')
    s.socket.receive('VERSION.{[0.4.1 armv5 0.5.0]}')
    s.socket.receive(`RESPONSE.{[033 ${JSON.stringify(record())}]}`)
    s.logout()
    expect(s.$isAuth.get()).toBe(false)
    expect(s.socket.reconnects).toBe(1)
    expect(s.$bsType.get()).toBe(2)
    expect(s.$versionInfo.get()).toEqual({ version: '0.4.1', arch: 'armv5', latestVersion: '0.5.0' })
    expect(s.$settingsReady.get()).toBe(true)
  })
})

describe('station state', () => {
  it('replaces the held record whole with every settings answer', async () => {
    const s = await load()
    expect(s.$settings.get()).toBeUndefined()
    expect(s.$settingsReady.get()).toBe(false)
    s.socket.receive(`RESPONSE.{[033 ${JSON.stringify(record())}]}`)
    expect(s.$settings.get()?.globalConf?.gatewayId).toBe('AA555A0000000101')
    s.socket.receive('RESPONSE.{[033 {"11":"Brenu"}]}')
    expect(s.$settingsRaw.get()).toEqual({ '11': 'Brenu' })
    expect(s.$settings.get()?.globalConf).toBeNull()
    expect(s.$settingsReady.get()).toBe(true)
  })

  type Flags = [gsm: boolean, gnss: boolean, wifi: boolean, doubleLora: boolean, server: boolean]

  it.each<[string, string | null, Record<string, unknown> | null, Flags]>([
    ['nothing known', null, null, [false, false, false, false, false]],
    ['a Cadri with every group', '2', record(), [true, true, true, true, true]],
    ['a CadriPro with every group', '3', record(), [true, true, true, true, true]],
    ['a Brenu with a wifi group', '1', record(), [true, true, false, false, true]],
    ['an Alvo', '0', record(), [true, true, true, false, false]],
    ['a Cadri without a second module', '2', record({ '150': undefined }), [true, true, true, false, true]],
    ['a Cadri whose second module is null', '2', record({ '150': null }), [true, true, true, false, true]],
    ['a record but no model kind yet', null, record(), [true, true, false, false, false]],
    ['a model kind but no record yet', '2', null, [false, false, false, false, true]],
    ['a GSM group without a module name', '2', record({ '13': '' }), [false, true, true, true, true]],
    ['a GSM module without its group', '2', record({ '200': undefined }), [false, true, true, true, true]],
    ['a GNSS module of 0', '2', record({ '14': 0 }), [true, false, true, true, true]],
    ['a GSM module of "0"', '2', record({ '13': '0' }), [false, true, true, true, true]],
    ['a model kind outside the known ones', '7', record(), [true, true, false, false, true]],
  ])('derives the capabilities of %s', async (_, bsType, raw, flags) => {
    const s = await load()
    if (bsType !== null) s.socket.receive(`CONNECT.{[1 ${bsType}]}`)
    if (raw !== null) s.socket.receive(`RESPONSE.{[033 ${JSON.stringify(raw)}]}`)
    expect([
      s.$isGsmSupported.get(),
      s.$isGnssSupported.get(),
      s.$isWifiSupported.get(),
      s.$hasDoubleLora.get(),
      s.$hasNorselServer.get(),
    ]).toEqual(flags)
    expect(s.$isLogsSupported.get()).toBe(flags[4])
  })

  it('merges a confirmed save into the held record', async () => {
    const s = await load()
    s.socket.receive(`RESPONSE.{[033 ${JSON.stringify(record())}]}`)
    const saved = s.saveGatewaySettings({
      globalConf: { ...s.$settings.get()!.globalConf!, serverIp: 'lns.example' },
      wifi: { ...s.$settings.get()!.wifi!, ssid: 'a[b]' },
    })
    expect(s.socket.sent.at(-1)).toMatch(/^REQUEST\.\{\[--25 \{"100":\{"110":"AA555A0000000101","111":"lns.example"/)
    s.socket.receive('RESPONSE.{[031]}')
    await saved
    expect(s.$settingsRaw.get()!['100']).toEqual({ '110': 'AA555A0000000101', '111': 'lns.example' })
    expect(s.$settings.get()!.wifi!.ssid).toBe('a[b]')
    expect(s.$settings.get()!.wifi!.mode).toBe(3)
    expect(s.$settingsRaw.get()!['400']).toEqual({ '430': '1' })
  })

  it('starts a record from a confirmed save when none was held', async () => {
    const s = await load()
    const saved = s.saveGatewaySettings({ localServer: { login: 'a', password: undefined, networkId: 5, networkArbitId: 9, pathToDb: '' } })
    s.socket.receive('RESPONSE.{[031]}')
    await saved
    expect(s.$settingsRaw.get()).toEqual({ '400': { '410': 'a', '430': '5', '440': '9', '450': '' } })
  })

  it('leaves the held record alone when a save times out', async () => {
    const s = await load()
    s.socket.receive(`RESPONSE.{[033 ${JSON.stringify(record())}]}`)
    const before = s.$settingsRaw.get()
    const saved = s.saveGatewaySettings({ staticIp: { ...s.$settings.get()!.staticIp, use: true } })
    const failed = expect(saved).rejects.toBe(s.TimeoutError)
    await vi.advanceTimersByTimeAsync(4000)
    await failed
    s.socket.receive('RESPONSE.{[031]}')
    expect(s.$settingsRaw.get()).toBe(before)
  })
})

describe('settings record fetch', () => {
  /** Times, from now, at which the record is asked for during `ms`. */
  async function requestTimes(s: Awaited<ReturnType<typeof load>>, ms: number) {
    const start = Date.now()
    const times: number[] = []
    const send = s.socket.send.bind(s.socket)
    s.socket.send = (data: string) => {
      if (data === SETTINGS_REQUEST) times.push(Date.now() - start)
      send(data)
    }
    await vi.advanceTimersByTimeAsync(ms)
    return times
  }

  async function loggedIn() {
    const s = await load()
    s.socket.open()
    const done = s.login('admin', 'admin')
    s.socket.receive('LOGIN.{[1]}')
    await done
    return s
  }

  it('startFetchLoop calls at 300, 900, 2100, 4100, 6100 ms, then every 2000 ms', async () => {
    const s = await load()
    const times: number[] = []
    const stop = s.startFetchLoop(() => times.push(Date.now()))
    await vi.advanceTimersByTimeAsync(12100)
    stop()
    await vi.advanceTimersByTimeAsync(10000)
    expect(times).toEqual([300, 900, 2100, 4100, 6100, 8100, 10100, 12100])
  })

  it('asks after login on an open socket until the record arrives', async () => {
    const s = await loggedIn()
    expect(await requestTimes(s, 6100)).toEqual([300, 900, 2100, 4100, 6100])
    s.socket.receive(`RESPONSE.{[033 ${JSON.stringify(record())}]}`)
    expect(await requestTimes(s, 20000)).toEqual([])
  })

  it('keeps asking when the answer is not a record', async () => {
    const s = await loggedIn()
    await vi.advanceTimersByTimeAsync(300)
    s.socket.receive('RESPONSE.{[033 {broken]}')
    expect(await requestTimes(s, 1800)).toEqual([600, 1800])
  })

  it('does not ask while logged out or before the socket opens', async () => {
    const s = await load()
    expect(await requestTimes(s, 5000)).toEqual([])
    s.socket.open()
    expect(await requestTimes(s, 5000)).toEqual([])
  })

  it('stops when the connection drops and starts over after the next login', async () => {
    const s = await loggedIn()
    await vi.advanceTimersByTimeAsync(1000)
    s.socket.close()
    expect(await requestTimes(s, 5000)).toEqual([])
    s.socket.open()
    expect(await requestTimes(s, 1000)).toEqual([])
    const done = s.login('admin', 'admin')
    s.socket.receive('LOGIN.{[1]}')
    await done
    expect(await requestTimes(s, 2100)).toEqual([300, 900, 2100])
  })

  it('does not ask again after a new login while a record is held', async () => {
    const s = await loggedIn()
    s.socket.receive(`RESPONSE.{[033 ${JSON.stringify(record())}]}`)
    s.logout()
    s.socket.open()
    const done = s.login('admin', 'admin')
    s.socket.receive('LOGIN.{[1]}')
    await done
    expect(await requestTimes(s, 10000)).toEqual([])
  })
})
