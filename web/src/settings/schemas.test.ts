import type * as z from 'zod/mini'
import { parseMessage } from './messages'
import {
  checkChannelPlan,
  connectionSchema,
  frequencySchema,
  gpsSchema,
  gsmSchema,
  networkSchema,
  otherLoraSchema,
  serverSchema,
  wifiSchema,
} from './schemas'

/** The first message of each failing field, as the form shows it. */
function fieldErrors(schema: z.ZodMiniType, value: unknown): Record<string, string> {
  const result = schema.safeParse(value)
  const errors: Record<string, string> = {}
  if (result.success) return errors
  for (const issue of result.error.issues) {
    const path = issue.path.join('.')
    if (!(path in errors)) errors[path] = issue.message
  }
  return errors
}

describe('message keys with placeholders', () => {
  it('round-trips the key and its values', () => {
    expect(parseMessage('freqOffset?prev=4&next=7')).toEqual({ key: 'freqOffset', params: { prev: '4', next: '7' } })
    expect(parseMessage('errIp')).toEqual({ key: 'errIp', params: {} })
  })
})

describe('server connection', () => {
  const valid = { serverIp: '10.0.0.5', upPort: 1700, downPort: 1700 }

  it.each([
    '0.0.0.0', '255.255.255.255', '192.168.1.1', 'fe80::1', '::1', '::', '2001:db8::8a2e:370:7334',
    '::ffff:192.0.2.1', 'FE80::ABCD',
  ])('accepts the address %s', (serverIp) => {
    expect(fieldErrors(connectionSchema, { ...valid, serverIp })).toEqual({})
  })

  it.each([
    '10.0.0.256', '010.0.0.1', '1.2.3', '1.2.3.4.5', '', ' 1.2.3.4', '1.2.3.4 ', 'localhost',
    '1.2.3.-1', 'gggg::1', '1::2::3', 'fe80::1]:80/x[', '[::1]', 'fe80::1%eth0', '1.2.3.4/24',
  ])('refuses the address %j with ip4Err', (serverIp) => {
    expect(fieldErrors(connectionSchema, { ...valid, serverIp })).toEqual({ serverIp: 'ip4Err' })
  })

  it.each<[number, string | undefined]>([
    [0, undefined],
    [65535, undefined],
    [-1, 'portLowErr'],
    [65536, 'portHightErr'],
    [1700.5, 'portNumErr'],
    [-0.5, 'portNumErr'],
    [Number.NaN, 'portNumErr'],
  ])('port %d gives %s', (port, message) => {
    const expected = message ? { upPort: message, downPort: message } : {}
    expect(fieldErrors(connectionSchema, { ...valid, upPort: port, downPort: port })).toEqual(expected)
  })

  it('drops values the schema does not name', () => {
    expect(connectionSchema.parse({ ...valid, gain: 3, gps: {} })).toEqual(valid)
  })
})

describe('GPS', () => {
  const valid = { enable: true, fake: false, latitude: 55.03, longitude: 82.94, altitude: 162 }

  it.each<[string, number, string | undefined]>([
    ['latitude', -90, undefined],
    ['latitude', 90, undefined],
    ['latitude', 90.000001, 'errLatOff'],
    ['latitude', -90.5, 'errLatOff'],
    ['latitude', Number.NaN, 'errLatNum'],
    ['longitude', -180, undefined],
    ['longitude', 180, undefined],
    ['longitude', 180.5, 'errLonOff'],
    ['longitude', -181, 'errLonOff'],
    ['longitude', Number.NaN, 'errLonNum'],
    ['altitude', -1000, undefined],
    ['altitude', 20000, undefined],
    ['altitude', 0.25, undefined],
    ['altitude', -1000.5, 'errAltOff'],
    ['altitude', 20001, 'errAltOff'],
    ['altitude', Number.NaN, 'errAltNum'],
  ])('%s %d gives %s', (field, value, message) => {
    expect(fieldErrors(gpsSchema, { ...valid, [field]: value })).toEqual(message ? { [field]: message } : {})
  })

  it('checks the coordinates with simulation off as well', () => {
    expect(fieldErrors(gpsSchema, { ...valid, fake: false, latitude: 91 })).toEqual({ latitude: 'errLatOff' })
  })

  it('lets absent switches through', () => {
    expect(gpsSchema.parse({ ...valid, enable: undefined, fake: undefined })).toEqual({ ...valid, enable: undefined, fake: undefined })
  })
})

describe('other LoRa settings', () => {
  const valid = { gain: 3, keepAlive: 10 }

  it.each<[string, number, string | undefined]>([
    ['gain', -10, undefined],
    ['gain', 15, undefined],
    ['gain', 2.15, undefined],
    ['gain', 15.5, 'errGainOff'],
    ['gain', -10.1, 'errGainOff'],
    ['gain', Number.NaN, 'errGainNum'],
    ['keepAlive', 1, undefined],
    ['keepAlive', 3600, undefined],
    ['keepAlive', 0, 'errKeepAliveOff'],
    ['keepAlive', 3601, 'errKeepAliveOff'],
    ['keepAlive', 2.5, 'errKeepAliveNum'],
    ['keepAlive', -0.5, 'errKeepAliveNum'],
    ['keepAlive', Number.NaN, 'errKeepAliveNum'],
  ])('%s %d gives %s', (field, value, message) => {
    expect(fieldErrors(otherLoraSchema, { ...valid, [field]: value })).toEqual(message ? { [field]: message } : {})
  })
})

describe('frequency plan', () => {
  type Ch = { enable: boolean; radio: number; frequency: number }
  const plan = (rows: [boolean, number, number][]): Ch[] =>
    rows.map(([enable, radio, frequency]) => ({ enable, radio, frequency }))
  const EU868 = plan([
    [true, 1, 868_100_000], [true, 1, 868_300_000], [true, 1, 868_500_000], [true, 0, 867_100_000],
    [true, 0, 867_300_000], [true, 0, 867_500_000], [true, 0, 867_700_000], [true, 0, 867_900_000],
  ])
  const RU868_SB1 = plan([
    [true, 0, 864_100_000], [true, 0, 864_300_000], [true, 0, 864_500_000], [true, 0, 864_700_000],
    [true, 0, 864_900_000], [true, 1, 868_900_000], [true, 1, 869_100_000], [false, 0, 864_900_000],
  ])
  const KZ868 = plan([
    [true, 0, 865_100_000], [true, 0, 865_300_000], [true, 0, 865_500_000], [true, 1, 867_100_000],
    [true, 1, 867_300_000], [true, 1, 867_500_000], [true, 1, 867_700_000], [true, 1, 867_900_000],
  ])
  const edit = (base: Ch[], changes: Record<number, Partial<Ch>>) =>
    base.map((c, i) => ({ ...c, ...changes[i] }))
  const errors = (channels: unknown[]) => fieldErrors(frequencySchema, { channels })

  it.each([['EU868', EU868], ['RU868_SB1', RU868_SB1], ['KZ868', KZ868]])('%s passes', (_, channels) => {
    expect(errors(channels)).toEqual({})
  })

  it('fails both ends of radio 0 when its highest channel rises by 1 Hz', () => {
    expect(errors(edit(EU868, { 7: { frequency: 867_900_001 } }))).toEqual({
      'channels.3.frequency': 'freqRange?chan=3&radio=0',
      'channels.7.frequency': 'freqRange?chan=7&radio=0',
    })
  })

  it('reports the offset and the spacing when RU868_SB1 switches channel 7 on', () => {
    expect(errors(edit(RU868_SB1, { 7: { enable: true } }))).toEqual({
      'channels.0.frequency': 'freqRange?chan=0&radio=0',
      'channels.4.frequency': 'freqOffset?prev=4&next=7',
      'channels.7.frequency': 'freqOffset?prev=4&next=7',
    })
  })

  it('names the lower frequency first', () => {
    expect(errors(edit(EU868, { 3: { frequency: 867_200_000 } }))).toEqual({
      'channels.3.frequency': 'freqOffset?prev=3&next=4',
      'channels.4.frequency': 'freqOffset?prev=3&next=4',
    })
    expect(errors(edit(EU868, { 6: { frequency: 867_800_000 }, 7: { frequency: 867_700_000 } }))).toEqual({
      'channels.6.frequency': 'freqOffset?prev=7&next=6',
      'channels.7.frequency': 'freqOffset?prev=7&next=6',
    })
  })

  it('keeps the spacing to the lower neighbour ahead of the one to the upper', () => {
    const three = plan([
      [true, 0, 867_000_000], [true, 0, 867_150_000], [true, 0, 867_300_000],
      ...Array(5).fill([false, 0, 867_000_000]),
    ])
    expect(errors(three)).toEqual({
      'channels.0.frequency': 'freqOffset?prev=0&next=1',
      'channels.1.frequency': 'freqOffset?prev=0&next=1',
      'channels.2.frequency': 'freqOffset?prev=1&next=2',
    })
  })

  it('allows exactly 200 kHz between neighbours and fails 1 Hz less', () => {
    const two = (f: number) =>
      plan([[true, 0, 867_000_000], [true, 0, f], ...Array(6).fill([false, 0, 867_000_000])])
    expect(errors(two(867_200_000))).toEqual({})
    expect(errors(two(867_199_999))).toEqual({
      'channels.0.frequency': 'freqOffset?prev=0&next=1',
      'channels.1.frequency': 'freqOffset?prev=0&next=1',
    })
  })

  it('lets equal frequencies on different radios pass and fails them on one radio', () => {
    const same = (radio: number) =>
      plan([[true, 0, 868_000_000], [true, radio, 868_000_000], ...Array(6).fill([false, 0, 868_000_000])])
    expect(errors(same(1))).toEqual({})
    expect(errors(same(0))).toEqual({
      'channels.0.frequency': 'freqOffset?prev=0&next=1',
      'channels.1.frequency': 'freqOffset?prev=0&next=1',
    })
  })

  it.each<[number, string | undefined]>([
    [863_000_000, undefined],
    [925_000_000, undefined],
    [862_999_999, 'freqLow?chan=7'],
    [925_000_001, 'freqHigh?chan=7'],
  ])('checks the limits of a disabled channel too: %d', (frequency, message) => {
    const expected = message ? { 'channels.7.frequency': message } : {}
    expect(errors(edit(RU868_SB1, { 7: { frequency } }))).toEqual(expected)
  })

  it('keeps the limit failure first on a field that also breaks the plan', () => {
    expect(errors(edit(EU868, { 2: { frequency: 862_999_999 } }))).toEqual({
      'channels.0.frequency': 'freqRange?chan=0&radio=1',
      'channels.1.frequency': 'freqRange?chan=1&radio=1',
      'channels.2.frequency': 'freqLow?chan=2',
    })
  })

  it('marks a fractional frequency without a message and skips the plan rules', () => {
    expect(errors(edit(EU868, { 0: { frequency: 868_100_000.5 }, 3: { frequency: 867_200_000 } }))).toEqual({
      'channels.0.frequency': '',
    })
  })

  it.each([
    ['a third radio', { 1: { radio: 2 } }, 'channels.1.radio'],
    ['an enable that is no flag', { 1: { enable: 'yes' } }, 'channels.1.enable'],
    ['an empty frequency', { 1: { frequency: Number.NaN } }, 'channels.1.frequency'],
  ])('refuses %s without applying the plan rules', (_, change, path) => {
    const result = errors(edit(EU868, { ...(change as Record<number, Partial<Ch>>), 3: { frequency: 867_200_000 } }))
    expect(Object.keys(result)).toEqual([path])
  })

  it('needs exactly eight channels', () => {
    expect(frequencySchema.safeParse({ channels: EU868.slice(0, 7) }).success).toBe(false)
    expect(frequencySchema.safeParse({ channels: [...EU868, EU868[0]] }).success).toBe(false)
  })

  it('checkChannelPlan ignores disabled channels and radios without channels', () => {
    const onlyRadio1 = plan([[true, 1, 868_100_000], ...Array(7).fill([false, 0, 900_000_000])])
    expect(checkChannelPlan(onlyRadio1)).toEqual([])
  })
})

describe('network settings', () => {
  const valid = {
    use: true, address: '192.168.1.120', gateway: '192.168.1.1', dns1: '8.8.8.8',
    dns2: '', domains: '', mask: '255.255.255.0',
  }

  it('checks nothing with the static address off', () => {
    const junk = { use: false, address: 'x', gateway: '', dns1: '1.2.3', dns2: 'y', domains: 'z', mask: '' }
    expect(fieldErrors(networkSchema, junk)).toEqual({})
  })

  it.each<[string, string, boolean]>([
    ['address', '', false],
    ['gateway', 'fe80::1', true],
    ['dns1', '1.2.3', false],
    ['dns2', '', true],
    ['dns2', '1.2.3', false],
    ['domains', '', true],
    ['domains', 'example.com', false],
    ['domains', '10.0.0.1', true],
    ['mask', '', true],
    ['mask', '255.255.255.256', false],
  ])('%s %j passes: %s', (field, value, passes) => {
    expect(fieldErrors(networkSchema, { ...valid, [field]: value })).toEqual(passes ? {} : { [field]: 'errIp' })
  })
})

describe('Wi-Fi', () => {
  const hotspot = {
    mode: 3, ssid: '', password: '', ipAddress: '192.168.4.1', networkIP: '192.168.4.0',
    mask: '255.255.255.0', gateway: '192.168.4.1', primaryDNS: '192.168.4.1', secondaryDNS: '',
    ipRangeDown: '192.168.4.10', ipRangeUp: '192.168.4.100', hotspotSSID: 'TELVO-AP', hotspotPassword: '',
  }

  it.each([
    ['mode 0 with anything', { mode: 0, ssid: '', ipAddress: 'junk' }, {}],
    ['no mode at all', { ssid: '' }, {}],
    ['mode 1 without a network name', { mode: 1, ssid: '' }, { ssid: 'errSsid' }],
    ['mode 2 without a network name', { mode: 2 }, { ssid: 'errSsid' }],
    ['mode 2 with a network name and junk addresses', { mode: 2, ssid: 'Office', ipAddress: 'x' }, {}],
    ['a complete access point', hotspot, {}],
    ['an access point without a name', { ...hotspot, hotspotSSID: '' }, { hotspotSSID: 'errSsid' }],
    ['an access point with an empty range end', { ...hotspot, ipRangeUp: '' }, { ipRangeUp: 'errIp' }],
    ['a bad secondary DNS', { ...hotspot, secondaryDNS: 'dns' }, { secondaryDNS: 'errIp' }],
    ['a secondary DNS given', { ...hotspot, secondaryDNS: '1.1.1.1' }, {}],
    ['a missing mask', { ...hotspot, mask: undefined }, { mask: 'errIp' }],
  ])('%s', (_, value, expected) => {
    expect(fieldErrors(wifiSchema, value)).toEqual(expected)
  })

  it.each<[string, string, boolean]>([
    ['192.168.1.10', '192.168.1.10', false],
    ['192.168.1.10', '192.168.1.11', true],
    ['192.168.1.11', '192.168.1.10', false],
    ['10.0.0.200', '10.0.1.1', true],
    ['10.0.1.1', '10.0.0.200', false],
    ['0.0.0.0', '255.255.255.255', true],
    ['fd00::10', 'fd00::11', true],
    ['fd00::1:0', 'fd00::ffff', false],
    ['10.0.0.1', 'fd00::11', false],
  ])('range %s to %s passes: %s', (ipRangeDown, ipRangeUp, passes) => {
    const expected = passes ? {} : { ipRangeDown: 'errRange', ipRangeUp: 'errRange' }
    expect(fieldErrors(wifiSchema, { ...hotspot, ipRangeDown, ipRangeUp })).toEqual(expected)
  })

  it('checks the range even without an access point name, but not over a bad address', () => {
    expect(fieldErrors(wifiSchema, { ...hotspot, hotspotSSID: '', ipRangeUp: '192.168.4.10' })).toEqual({
      hotspotSSID: 'errSsid',
      ipRangeDown: 'errRange',
      ipRangeUp: 'errRange',
    })
    expect(fieldErrors(wifiSchema, { ...hotspot, gateway: 'x', ipRangeUp: '192.168.4.10' })).toEqual({ gateway: 'errIp' })
  })
})

describe('GSM', () => {
  const sim = { ip: 'internet', dial: '*99#', login: '', password: '' }
  const valid = { connection1: sim, connection2: sim, pingTargets: { primary: '8.8.8.8', secondary: '' } }
  const withSim2 = (change: object) => ({ ...valid, connection2: { ...sim, ...change } })

  it.each<[string, object, Record<string, string>]>([
    ['a valid form', valid, {}],
    ['dial digits, * and #', withSim2({ dial: '0123456789*#' }), {}],
    ['an empty dial number', withSim2({ dial: '' }), { 'connection2.dial': 'errDial' }],
    ['a missing dial number', withSim2({ dial: undefined }), { 'connection2.dial': 'errDial' }],
    ['letters in the dial number', withSim2({ dial: '*99#a' }), { 'connection2.dial': 'errDial' }],
    ['a 16-character user name', withSim2({ login: 'abcdefghij012345' }), {}],
    ['a 17-character user name', withSim2({ login: 'abcdefghij0123456' }), { 'connection2.login': 'errLogin' }],
    ['a user name with an underscore', withSim2({ login: 'user_1' }), { 'connection2.login': 'errLogin' }],
    ['a Cyrillic user name', withSim2({ login: 'абонент' }), { 'connection2.login': 'errLogin' }],
    ['a 17-character password', withSim2({ password: 'Abcdefghij0123456' }), { 'connection2.password': 'errPass' }],
    ['a password with a blank', withSim2({ password: 'a b' }), { 'connection2.password': 'errPass' }],
    ['any APN', withSim2({ ip: 'm2m.apn_x [1]' }), {}],
    ['an IPv6 primary ping address', { ...valid, pingTargets: { primary: 'fe80::1', secondary: '' } }, { 'pingTargets.primary': 'errIp' }],
    ['an empty primary ping address', { ...valid, pingTargets: { primary: '', secondary: '' } }, { 'pingTargets.primary': 'errIp' }],
    ['no secondary ping address', { ...valid, pingTargets: { primary: '8.8.8.8' } }, {}],
    ['a bad secondary ping address', { ...valid, pingTargets: { primary: '8.8.8.8', secondary: '1.1.1' } }, { 'pingTargets.secondary': 'errIp' }],
  ])('%s', (_, value, expected) => {
    expect(fieldErrors(gsmSchema, value)).toEqual(expected)
  })
})

describe('built-in server', () => {
  const valid = { login: 'admin', password: '', networkId: 1, networkArbitId: 1, pathToDb: '/mnt/sd/db' }

  it.each<[string, unknown, string | undefined]>([
    ['login', 'a', undefined],
    ['login', '', 'errLoginLength'],
    ['password', undefined, undefined],
    ['networkId', 127, undefined],
    ['networkId', 0, 'errNetworkIdOff'],
    ['networkId', 128, 'errNetworkIdOff'],
    ['networkId', 1.5, 'errNetworkIdOff'],
    ['networkId', Number.NaN, 'errNetworkIdOff'],
    ['networkArbitId', 131071, undefined],
    ['networkArbitId', 131072, 'errNetworkIdArbOff'],
    ['networkArbitId', 0, 'errNetworkIdArbOff'],
  ])('%s %j gives %s', (field, value, message) => {
    expect(fieldErrors(serverSchema, { ...valid, [field]: value })).toEqual(message ? { [field]: message } : {})
  })
})
