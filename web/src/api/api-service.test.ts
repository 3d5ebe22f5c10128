import { ApiService } from './api-service'
import { APPLY_CONFIG_ERROR_MESSAGE, LoginAlreadyError, LoginWrongError, TimeoutError } from './errors'
import { FakeSocket } from './fake-socket'
import { KNOWN_ERROR_CODES } from './constants'
import type { ApiEventName, HostConfig } from './types'

const EVENTS: ApiEventName[] = [
  'login', 'connect', 'ping', 'version', 'config', 'configSended', 'password', 'restartApp',
  'log', 'serverState', 'serverStateChange', 'loraReset', 'settingsSave', 'fullReset',
  'settings', 'wifiRestart', 'logsStart', 'doubleLoraState', 'doubleLoraStart',
  'doubleLoraStop', 'restart',
]

const HOST_CONFIG: HostConfig = {
  autoupdate: false,
  port: 80,
  telvocorePort: 8501,
  buttonHoldTime: 5,
  buttonGpioName: 'BUTTON1',
  autostart: true,
  updateServer: 'https://updates.example/telvohost/',
  logLevel: 'INFO',
  restoreAfterRestart: false,
}

function setup() {
  const api = new ApiService()
  const socket = new FakeSocket()
  api.setWebsocket(socket)
  const seen: [ApiEventName, unknown[]][] = []
  for (const name of EVENTS) api.on(name, (...args: unknown[]) => seen.push([name, args]))
  return { api, socket, seen }
}

let consoleError: ReturnType<typeof vi.spyOn>
let consoleWarn: ReturnType<typeof vi.spyOn>
let consoleLog: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  consoleLog = vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('receiving frames', () => {
  it.each<[string, ApiEventName, unknown[]]>([
    ['CONNECT.{[1 2]}', 'connect', [2]],
    ['CONNECT.{[1 7]}', 'connect', [7]],
    ['CONNECT.{[2]}', 'ping', []],
    ['CONNECT.{[1 2 3]}', 'ping', []],
    ['CONNECT.{[]}', 'ping', []],
    ['LOGIN.{[1]}', 'login', [1]],
    ['LOGIN.{[ 2 ]}', 'login', [2]],
    ['LOGIN.{[]}', 'login', [0]],
    ['LOGIN.{[abc]}', 'login', [Number.NaN]],
    ['LOGIN.{[0x1]}', 'login', [Number.NaN]],
    ['VERSION.{[0.4.1 armv5 0.5.0]}', 'version', ['0.4.1', 'armv5', '0.5.0']],
    ['VERSION.{[0.4.1 armv5 0.5.0 extra]}', 'version', ['0.4.1', 'armv5', '0.5.0']],
    ['LOGS.{[rx ]} [ok] 868.1]}', 'log', ['rx ]} [ok] 868.1']],
    ['CONFIG_GET.{[{"port": 80, "autostart": true}]}', 'config', [{ port: 80, autostart: true }]],
    ['CONFIG_PUT.{[1]}', 'configSended', [true]],
    ['CONFIG_PUT.{[0]}', 'configSended', [false]],
    ['CONFIG_PUT.{[yes]}', 'configSended', [false]],
    ['PASSWD.{[ 1 ]}', 'password', [true]],
    ['PASSWD.{[0]}', 'password', [false]],
    ['RESTART.{[]}', 'restartApp', []],
    // Field 1 is "starts with the system", field 2 "runs now", field 3 "error".
    ['RESPONSE.{[020 00 01 00]}', 'serverState', [true, false, false]],
    ['RESPONSE.{[020 01 00 01]}', 'serverState', [false, true, true]],
    ['RESPONSE.{[020 01 1 true]}', 'serverState', [false, true, false]],
    ['RESPONSE.{[021]}', 'serverStateChange', []],
    ['RESPONSE.{[030]}', 'loraReset', []],
    ['RESPONSE.{[031]}', 'settingsSave', []],
    ['RESPONSE.{[032]}', 'fullReset', []],
    ['RESPONSE.{[930]}', 'wifiRestart', []],
    ['RESPONSE.{[040]}', 'logsStart', []],
    ['RESPONSE.{[045 16]}', 'doubleLoraState', [true]],
    ['RESPONSE.{[045 8]}', 'doubleLoraState', [false]],
    ['RESPONSE.{[045]}', 'doubleLoraState', [false]],
    ['RESPONSE.{[045 16 ]}', 'doubleLoraState', [false]],
    ['RESPONSE.{[046]}', 'doubleLoraStart', []],
    ['RESPONSE.{[047]}', 'doubleLoraStop', []],
    ['RESPONSE.{[050]}', 'restart', []],
    // Only the first space splits: the JSON keeps its own spaces.
    [
      'RESPONSE.{[033 {"8": "00:11:22", "100": {"111": "a b"}, "301": [{"x": 1}]}]}',
      'settings',
      [{ '8': '00:11:22', '100': { '111': 'a b' }, '301': [{ x: 1 }] }],
    ],
    ['RESPONSE.{[033 {"352":"net\\u005d}"}]}', 'settings', [{ '352': 'net]}' }]],
  ])('%s raises %s', (frame, event, args) => {
    const { socket, seen } = setup()
    socket.receive(frame)
    expect(seen).toEqual([[event, args]])
  })

  it.each([
    ['a server state with two fields', 'RESPONSE.{[020 00 01]}'],
    ['RESPONSE 010', 'RESPONSE.{[010]}'],
    ['RESPONSE 011', 'RESPONSE.{[011 anything]}'],
    ['a VERSION with two fields', 'VERSION.{[0.4.1 armv5]}'],
    ['a known ERROR code', 'ERROR.{[1021]}'],
    ['SETTINGS', 'SETTINGS.{[whatever]}'],
    ['an empty type', '.{[1]}'],
  ])('%s raises nothing', (_, frame) => {
    const { socket, seen } = setup()
    socket.receive(frame)
    expect(seen).toEqual([])
    expect(consoleError).not.toHaveBeenCalled()
  })

  it('accepts every one of the 37 known ERROR codes silently', () => {
    const { socket, seen } = setup()
    expect(KNOWN_ERROR_CODES.size).toBe(37)
    for (const code of KNOWN_ERROR_CODES) socket.receive(`ERROR.{[${code}]}`)
    expect(seen).toEqual([])
  })

  it.each(['2000', '1021 extra', ''])('raises a script error for the unknown ERROR payload %j', (code) => {
    const { socket, seen } = setup()
    expect(() => socket.receive(`ERROR.{[${code}]}`)).toThrow(new Error(`Неизвестный код ошибки: ${code}`))
    expect(seen).toEqual([])
  })

  it.each([
    ['FAIL.{[0]}', 'FAIL', '0'],
    ['PONG.{[]}', 'PONG', ''],
    ['UPDATE.{[1]}', 'UPDATE', '1'],
    // A leading line feed makes the type unrecognisable; the content is lost.
    ['\nLOGIN.{[1]}', '\nLOGIN', '1'],
  ])('reports %j as an unknown command', (frame, type, payload) => {
    const { socket, seen } = setup()
    socket.receive(frame)
    expect(seen).toEqual([])
    expect(consoleError).toHaveBeenCalledWith('unknown command', type, payload)
  })

  it('reports an unknown RESPONSE code with the whole payload', () => {
    const { socket, seen } = setup()
    socket.receive('RESPONSE.{[999 a b]}')
    expect(seen).toEqual([])
    expect(consoleError).toHaveBeenCalledWith('Неизвестный код ответа: 999 a b')
  })

  it.each(['033 {not json', '033', '033 [1,2]', '033 "text"'])(
    'drops RESPONSE %j with a warning',
    (payload) => {
      const { socket, seen } = setup()
      socket.receive(`RESPONSE.{[${payload}]}`)
      expect(seen).toEqual([])
      expect(consoleWarn).toHaveBeenCalled()
    },
  )

  it('throws on a CONFIG_GET payload that is not JSON and raises no event', () => {
    const { socket, seen } = setup()
    expect(() => socket.receive('CONFIG_GET.{[oops]}')).toThrow(SyntaxError)
    expect(seen).toEqual([])
  })

  it('ignores messages that are not text, and text that is no frame', () => {
    const { socket, seen } = setup()
    socket.receive(new ArrayBuffer(8))
    socket.receive(new Blob(['LOGIN.{[1]}']))
    socket.receive('no frame here')
    expect(seen).toEqual([])
  })

  it('logs a SETTINGS frame to the console only', () => {
    const { socket } = setup()
    socket.receive('SETTINGS.{[x]}')
    expect(consoleLog).toHaveBeenCalled()
  })
})

describe('sending frames', () => {
  it.each<[string, unknown[], string]>([
    ['login', ['admin', 'admin'], 'LOGIN.{[admin\n5c133a2c]}'],
    ['login', [' Admin ', ''], 'LOGIN.{[ Admin \n103dd7e3]}'],
    ['requestServerState', [], 'REQUEST.{[--10 State]}'],
    ['startServer', [], 'REQUEST.{[--10 Start]}'],
    ['stopServer', [], 'REQUEST.{[--10 Stop]}'],
    ['enableServer', [], 'REQUEST.{[--10 Enable]}'],
    ['disableServer', [], 'REQUEST.{[--10 Disable]}'],
    ['resetAllDefault', [], 'REQUEST.{[--20]}'],
    ['resetLoraDefault', [], 'REQUEST.{[--21]}'],
    ['requestGatewaySettings', [], 'REQUEST.{[--26]}'],
    ['startLogs', [], 'REQUEST.{[--50 Start]}'],
    ['stopLogs', [], 'REQUEST.{[--50 Stop]}'],
    ['showLogs', [], 'REQUEST.{[--50 Show]}'],
    ['hideLogs', [], 'REQUEST.{[--50 Hide]}'],
    ['requestSecondLoraState', [], 'REQUEST.{[--50 State]}'],
    ['enableDoubleLora', [], 'REQUEST.{[--50 Run_X16]}'],
    ['disableDoubleLora', [], 'REQUEST.{[--50 Stop_X16]}'],
    ['restart', [], 'REQUEST.{[--90]}'],
    ['configGet', [], 'CONFIG_GET.{[]}'],
    ['changePassword', ['admin'], 'PASSWD.{[5c133a2c]}'],
    ['restartApp', [], 'RESTART.{[]}'],
    ['sendConfig', [HOST_CONFIG], `CONFIG_PUT.{[${JSON.stringify(HOST_CONFIG)}]}`],
    [
      'sendGatewaySettings',
      [{ '100': { '111': 'srv', '112': 1700, ch0_1: true } }],
      'REQUEST.{[--25 {"100":{"111":"srv","112":1700,"ch0_1":true}}]}',
    ],
  ])('%s(%j) sends %j', (operation, args, frame) => {
    const { api, socket } = setup()
    ;(api as unknown as Record<string, (...a: unknown[]) => void>)[operation](...args)
    expect(socket.sent).toEqual([frame])
  })

  it('writes square brackets inside "--25" strings as escapes the core cannot mistake', () => {
    const { api, socket } = setup()
    const record = { '350': { '352': 'my]}net[', '353': 'p"a\\s[s' }, '301': [{ '0': 'x' }] }
    api.sendGatewaySettings(record)
    const [frame] = socket.sent
    expect(frame).toBe(
      'REQUEST.{[--25 {"301":[{"0":"x"}],"350":{"352":"my\\u005d}net\\u005b","353":"p\\"a\\\\s\\u005bs"}}]}',
    )
    // The brackets left are the frame's and the JSON's own, so they balance.
    expect(frame.split('[').length).toBe(frame.split(']').length)
    const json = frame.slice('REQUEST.{[--25 '.length, -2)
    expect(JSON.parse(json)).toEqual(record)
  })

  it('does nothing without a socket', () => {
    const api = new ApiService()
    expect(() => api.restart()).not.toThrow()
  })

  it('moves to a newly bound socket and stops listening to the old one', () => {
    const { api, socket: first, seen } = setup()
    const second = new FakeSocket()
    api.setWebsocket(second)
    first.receive('RESPONSE.{[031]}')
    second.receive('RESPONSE.{[032]}')
    api.restart()
    expect(seen).toEqual([['fullReset', []]])
    expect(first.sent).toEqual([])
    expect(second.sent).toEqual(['REQUEST.{[--90]}'])
  })
})

describe('listeners', () => {
  it('runs lasting listeners before one-shot ones, whatever the order of adding', () => {
    const api = new ApiService()
    const order: string[] = []
    api.once('restart', () => order.push('once'))
    api.on('restart', () => order.push('on'))
    api.emit('restart')
    api.emit('restart')
    expect(order).toEqual(['on', 'once', 'on'])
  })

  it('removes a one-shot listener before calling it', () => {
    const api = new ApiService()
    let calls = 0
    api.once('restart', () => {
      calls += 1
      api.emit('restart')
    })
    api.emit('restart')
    expect(calls).toBe(1)
    expect(api.listenerCount('restart')).toBe(0)
  })

  it('still runs one-shot listeners after every lasting listener was removed', () => {
    const api = new ApiService()
    const lasting = () => {}
    api.on('settingsSave', lasting)
    api.off('settingsSave', lasting)
    const oneShot = vi.fn()
    api.once('settingsSave', oneShot)
    api.emit('settingsSave')
    expect(oneShot).toHaveBeenCalledOnce()
  })

  it('keeps a pending one-shot listener when another listener is removed', () => {
    const api = new ApiService()
    const oneShot = vi.fn()
    api.once('config', oneShot)
    api.off('config', () => {})
    api.emit('config', HOST_CONFIG)
    expect(oneShot).toHaveBeenCalledWith(HOST_CONFIG)
  })

  it('passes every argument to listeners declared with rest parameters', () => {
    const api = new ApiService()
    const a: unknown[][] = []
    api.on('serverState', (...args: unknown[]) => a.push(args))
    api.on('serverState', (...args: unknown[]) => a.push(args))
    api.emit('serverState', true, false, true)
    expect(a).toEqual([
      [true, false, true],
      [true, false, true],
    ])
  })

  it('lets the others run when one listener throws', () => {
    const api = new ApiService()
    const oneShot = vi.fn()
    api.on('restart', () => {
      throw new Error('broken page')
    })
    api.once('restart', oneShot)
    api.emit('restart')
    expect(oneShot).toHaveBeenCalledOnce()
    expect(consoleError).toHaveBeenCalled()
  })

  it('clear removes every listener of every event', () => {
    const { api, socket, seen } = setup()
    api.once('restart', () => seen.push(['restart', ['once']]))
    api.clear()
    socket.receive('RESPONSE.{[050]}')
    socket.receive('LOGIN.{[1]}')
    expect(seen).toEqual([])
  })
})

type Outcome = { state: 'pending' | 'resolved' | 'rejected'; value?: unknown; error?: unknown }

function track(promise: Promise<unknown>): Outcome {
  const outcome: Outcome = { state: 'pending' }
  promise.then(
    (value) => Object.assign(outcome, { state: 'resolved', value }),
    (error) => Object.assign(outcome, { state: 'rejected', error }),
  )
  return outcome
}

describe('awaiting operations', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  const awaiting: [string, unknown[], string, string, number, unknown][] = [
    ['loginAwait', ['admin', 'admin'], 'LOGIN.{[admin\n5c133a2c]}', 'LOGIN.{[1]}', 4000, undefined],
    ['sendGatewaySettingsAwait', [{ '300': { '310': false } }], 'REQUEST.{[--25 {"300":{"310":false}}]}', 'RESPONSE.{[031]}', 4000, undefined],
    ['resetAllDefaultAwait', [], 'REQUEST.{[--20]}', 'RESPONSE.{[032]}', 7000, undefined],
    ['resetLoraDefaultAwait', [], 'REQUEST.{[--21]}', 'RESPONSE.{[030]}', 7000, undefined],
    ['enableDoubleLoraAwait', [], 'REQUEST.{[--50 Run_X16]}', 'RESPONSE.{[046]}', 7000, undefined],
    ['disableDoubleLoraAwait', [], 'REQUEST.{[--50 Stop_X16]}', 'RESPONSE.{[047]}', 7000, undefined],
    ['restartAwait', [], 'REQUEST.{[--90]}', 'RESPONSE.{[050]}', 7000, undefined],
    ['configGetAwait', [], 'CONFIG_GET.{[]}', 'CONFIG_GET.{[{"port":81}]}', 4000, { port: 81 }],
    ['sendConfigAwait', [HOST_CONFIG], `CONFIG_PUT.{[${JSON.stringify(HOST_CONFIG)}]}`, 'CONFIG_PUT.{[1]}', 4000, undefined],
    ['changePasswordAwait', ['secret'], 'PASSWD.{[8841d49]}', 'PASSWD.{[1]}', 4000, true],
    ['restartAppAwait', [], 'RESTART.{[]}', 'RESTART.{[]}', 4000, undefined],
  ]

  function start(operation: string, args: unknown[]) {
    const { api, socket } = setup()
    const call = (api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[operation]
    const outcome = track(call.apply(api, args))
    return { api, socket, outcome }
  }

  it.each(awaiting)('%s sends its frame and resolves on the answer just before the time-out', async (operation, args, sent, answer, timeout, value) => {
    const { socket, outcome } = start(operation, args)
    expect(socket.sent).toEqual([sent])
    await vi.advanceTimersByTimeAsync(timeout - 1)
    expect(outcome.state).toBe('pending')
    socket.receive(answer)
    await vi.advanceTimersByTimeAsync(0)
    expect(outcome).toEqual({ state: 'resolved', value })
  })

  it.each(awaiting)('%s fails with TimeoutError at exactly its time-out', async (operation, args, _sent, answer, timeout) => {
    const { api, socket, outcome } = start(operation, args)
    await vi.advanceTimersByTimeAsync(timeout - 1)
    expect(outcome.state).toBe('pending')
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome.state).toBe('rejected')
    expect(outcome.error).toBe(TimeoutError)
    expect(consoleWarn).toHaveBeenCalled()
    // A late answer finds no waiting listener left behind.
    const event = EVENTS.find((e) => api.listenerCount(e) > 1)
    expect(event).toBeUndefined()
    socket.receive(answer)
    await vi.advanceTimersByTimeAsync(0)
    expect(outcome.error).toBe(TimeoutError)
  })

  it.each([
    ['1', undefined, undefined],
    ['2', LoginAlreadyError, 'login already'],
    ['0', LoginWrongError, 'login wrong'],
    ['3', LoginWrongError, 'login wrong'],
    ['abc', LoginWrongError, 'login wrong'],
    ['', LoginWrongError, 'login wrong'],
  ])('loginAwait settles LOGIN %j', async (answer, error, message) => {
    const { socket, outcome } = start('loginAwait', ['u', 'p'])
    socket.receive(`LOGIN.{[${answer}]}`)
    await vi.advanceTimersByTimeAsync(0)
    if (error) {
      expect(outcome.state).toBe('rejected')
      expect(outcome.error).toBe(error)
      expect((outcome.error as Error).message).toBe(message)
    } else {
      expect(outcome.state).toBe('resolved')
    }
  })

  it('sendConfigAwait fails with "Apply config error" when the host refuses', async () => {
    const { socket, outcome } = start('sendConfigAwait', [HOST_CONFIG])
    socket.receive('CONFIG_PUT.{[0]}')
    await vi.advanceTimersByTimeAsync(0)
    expect(outcome.state).toBe('rejected')
    expect(outcome.error).not.toBe(TimeoutError)
    expect((outcome.error as Error).message).toBe(APPLY_CONFIG_ERROR_MESSAGE)
    expect(APPLY_CONFIG_ERROR_MESSAGE).toBe('Apply config error')
  })

  it('changePasswordAwait resolves with false when the host refuses', async () => {
    const { socket, outcome } = start('changePasswordAwait', ['x'])
    socket.receive('PASSWD.{[0]}')
    await vi.advanceTimersByTimeAsync(0)
    expect(outcome).toEqual({ state: 'resolved', value: false })
  })

  it('one answer settles every wait pending for it', async () => {
    const { api, socket } = setup()
    const first = track(api.sendGatewaySettingsAwait({ '300': {} }))
    const second = track(api.sendGatewaySettingsAwait({ '400': {} }))
    socket.receive('RESPONSE.{[031]}')
    await vi.advanceTimersByTimeAsync(0)
    expect(first.state).toBe('resolved')
    expect(second.state).toBe('resolved')
  })

  it('a late host settings answer reaches only lasting listeners', async () => {
    const { api, socket, seen } = setup()
    const outcome = track(api.configGetAwait())
    await vi.advanceTimersByTimeAsync(5000)
    socket.receive('CONFIG_GET.{[{"port":80}]}')
    await vi.advanceTimersByTimeAsync(0)
    expect(outcome.error).toBe(TimeoutError)
    expect(seen).toEqual([['config', [{ port: 80 }]]])
  })

  it('a CONFIG_GET payload that is not JSON ends the wait by time-out', async () => {
    const { socket, outcome } = start('configGetAwait', [])
    expect(() => socket.receive('CONFIG_GET.{[{broken]}')).toThrow()
    await vi.advanceTimersByTimeAsync(4000)
    expect(outcome.error).toBe(TimeoutError)
  })

  it('an ERROR answer leaves the wait to its time-out', async () => {
    const { socket, outcome } = start('enableDoubleLoraAwait', [])
    socket.receive('ERROR.{[1046]}')
    await vi.advanceTimersByTimeAsync(6999)
    expect(outcome.state).toBe('pending')
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome.error).toBe(TimeoutError)
  })
})
