import {
  decodeGatewaySettings,
  encodeGatewaySettings,
  encodeGlobalConf,
} from './codec'
import { deepMerge } from './merge'
import type { RawGatewaySettings } from './types'

// EU868 on module 1, as the station sends it.
const EU868 = [
  [true, 1, 868_100_000],
  [true, 1, 868_300_000],
  [true, 1, 868_500_000],
  [true, 0, 867_100_000],
  [true, 0, 867_300_000],
  [true, 0, 867_500_000],
  [true, 0, 867_700_000],
  [true, 0, 867_900_000],
] as const

function loraSection(gatewayId: string, channels: readonly (readonly [boolean, number, number])[]) {
  const section: Record<string, unknown> = {
    '110': gatewayId,
    '111': '10.0.0.5',
    '112': 1700,
    '113': 1701,
    '121': { name: 'EU868', custom: [1, 2] },
    '131': true,
    '132': false,
    '133': 55.030199,
    '134': 82.92043,
    '135': 162,
    '141': 2.15,
    '142': 10,
  }
  channels.forEach(([enable, radio, frequency], n) => {
    section[`ch${n}_1`] = enable
    section[`ch${n}_2`] = radio
    section[`ch${n}_3`] = frequency
  })
  return section
}

function fullRecord(): RawGatewaySettings {
  return {
    '7': '2.4.0',
    '8': '00:1e:c0:aa:bb:cc',
    '9': '3.8.2',
    '10': { '1': '192.168.1.120', '2': '10.185.34.17', '3': '10.8.0.6' },
    '11': 'Cadri',
    '12': 'rev C',
    '13': 'TL-LTE4 Cat.4',
    '14': 'TL-GN7 GPS/GLONASS',
    '15': '2024-03-14',
    '16': '5.10.168-telvo-armv5',
    '100': loraSection('AA555A0000000101', EU868),
    '150': loraSection('AA555A0000000102', EU868.map(([e, r, f]) => [!e, 1 - r, f - 5_000_000] as const)),
    '200': {
      '211': 'internet', '212': '*99#', '213': 'user', '214': 'pw',
      '221': 'apn2', '222': '#777', '223': '', '224': '',
      '230': '8.8.8.8', '240': '',
    },
    '300': {
      '310': true, '320': '192.168.1.120', '330': '192.168.1.1', '340': '192.168.1.1',
      '350': '8.8.8.8', '360': '', '370': '255.255.255.0',
    },
    '301': [{ '0': '/etc/openvpn/client.conf' }, { '1': { nested: true } }],
    '350': {
      '351': 3, '352': '', '353': '', '354': '192.168.4.1', '355': '192.168.4.0',
      '356': '255.255.255.0', '357': '192.168.4.1', '358': '192.168.4.1', '359': '',
      '360': '192.168.4.10', '361': '192.168.4.100', '362': 'TELVO-AP', '363': 'telvo1234',
    },
    '400': { '410': 'admin', '420': 'secret', '430': '1', '440': '131071', '450': '/mnt/sd/lorawan.db' },
    '999': 'unknown member',
  }
}

describe('decodeGatewaySettings', () => {
  const s = decodeGatewaySettings(fullRecord())

  it.each<[string, unknown]>([
    ['systemInfo.gatewayVersion', '2.4.0'],
    ['systemInfo.currentMAC', '00:1e:c0:aa:bb:cc'],
    ['systemInfo.coreVersion', '3.8.2'],
    ['systemInfo.currentIP', { eth0: '192.168.1.120', ppp0: '10.185.34.17', tun0: '10.8.0.6' }],
    ['systemInfo.model', 'Cadri'],
    ['systemInfo.boardRevision', 'rev C'],
    ['systemInfo.gsm', 'TL-LTE4 Cat.4'],
    ['systemInfo.gnss', 'TL-GN7 GPS/GLONASS'],
    ['systemInfo.date', '2024-03-14'],
    ['systemInfo.releaseVersion', '5.10.168-telvo-armv5'],
    ['globalConf.gatewayId', 'AA555A0000000101'],
    ['globalConf.serverIp', '10.0.0.5'],
    ['globalConf.upPort', 1700],
    ['globalConf.downPort', 1701],
    ['globalConf.region', { name: 'EU868', custom: [1, 2] }],
    ['globalConf.gps', { enable: true, fake: false, latitude: 55.030199, longitude: 82.92043, altitude: 162 }],
    ['globalConf.gain', 2.15],
    ['globalConf.keepAlive', 10],
    ['globalConf.channels.0', { enable: true, radio: 1, frequency: 868_100_000 }],
    ['globalConf.channels.7', { enable: true, radio: 0, frequency: 867_900_000 }],
    ['globalConf2.gatewayId', 'AA555A0000000102'],
    ['globalConf2.channels.3', { enable: false, radio: 1, frequency: 862_100_000 }],
    ['lte.connection1', { ip: 'internet', dial: '*99#', login: 'user', password: 'pw' }],
    ['lte.connection2', { ip: 'apn2', dial: '#777', login: '', password: '' }],
    ['lte.pingTargets', { primary: '8.8.8.8', secondary: '' }],
    ['staticIp', { use: true, address: '192.168.1.120', gateway: '192.168.1.1', dns1: '192.168.1.1', dns2: '8.8.8.8', domains: '', mask: '255.255.255.0' }],
    ['openVpn', ['/etc/openvpn/client.conf', { nested: true }]],
    ['wifi.mode', 3],
    ['wifi.hotspotSSID', 'TELVO-AP'],
    ['wifi.ipRangeUp', '192.168.4.100'],
    ['localServer', { login: 'admin', password: 'secret', networkId: 1, networkArbitId: 131071, pathToDb: '/mnt/sd/lorawan.db' }],
  ])('reads %s', (path, value) => {
    const actual = path.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], s)
    expect(actual).toEqual(value)
  })

  it('gives null for absent sections, defaults for the static address', () => {
    const empty = decodeGatewaySettings({})
    expect(empty).toEqual({
      systemInfo: expect.objectContaining({ model: undefined, currentIP: { eth0: undefined, ppp0: undefined, tun0: undefined } }),
      globalConf: null,
      globalConf2: null,
      lte: null,
      staticIp: { use: false, address: '', gateway: '', dns1: '', dns2: '', domains: '', mask: '' },
      openVpn: null,
      wifi: null,
      localServer: null,
    })
    expect(decodeGatewaySettings({ '100': null, '350': null }).globalConf).toBeNull()
  })

  it.each([['a text', 'eth0'], ['an array', [1]], ['null', null]])(
    'keeps decoding when "10" is %s',
    (_, value) => {
      const decoded = decodeGatewaySettings({ '10': value, '11': 'Brenu' })
      expect(decoded.systemInfo.currentIP).toEqual({ eth0: undefined, ppp0: undefined, tun0: undefined })
      expect(decoded.systemInfo.model).toBe('Brenu')
    },
  )

  it('decodes an empty module section as present with undefined fields and eight empty channels', () => {
    const conf = decodeGatewaySettings({ '150': {} }).globalConf2
    expect(conf).not.toBeNull()
    expect(conf!.gatewayId).toBeUndefined()
    expect(conf!.gps).toEqual({ enable: undefined, fake: undefined, latitude: undefined, longitude: undefined, altitude: undefined })
    expect(conf!.channels).toHaveLength(8)
    expect(conf!.channels.every((c) => c.enable === undefined && c.radio === undefined && c.frequency === undefined)).toBe(true)
  })

  it('trims the server texts and reads its identifiers as numbers', () => {
    const server = decodeGatewaySettings({
      '400': { '410': '  admin ', '420': ' p w ', '430': ' 12 ', '440': '', '450': ' /db ' },
    }).localServer
    expect(server).toEqual({ login: 'admin', password: 'p w', networkId: 12, networkArbitId: undefined, pathToDb: '/db' })
  })

  it('takes the value of each VPN entry whatever its member is called', () => {
    expect(decodeGatewaySettings({ '301': [{ first: 'a.conf' }, { whatever: 'b.conf' }] }).openVpn).toEqual(['a.conf', 'b.conf'])
  })
})

describe('encodeGatewaySettings', () => {
  it('writes every decoded section back unchanged', () => {
    const raw = fullRecord()
    const { systemInfo: _, ...sections } = decodeGatewaySettings(raw)
    const encoded = encodeGatewaySettings(sections)
    expect(encoded).toEqual({
      '100': raw['100'],
      '150': raw['150'],
      '200': raw['200'],
      '300': raw['300'],
      '301': [{ '0': '/etc/openvpn/client.conf' }, { '1': { nested: true } }],
      '350': raw['350'],
      '400': raw['400'],
    })
  })

  it('writes only the sections it is given and never the system information', () => {
    const s = decodeGatewaySettings(fullRecord())
    expect(Object.keys(encodeGatewaySettings({ wifi: s.wifi }))).toEqual(['350'])
    expect(encodeGatewaySettings({})).toEqual({})
    expect(encodeGatewaySettings({ ...s } as never)).not.toHaveProperty('8')
  })

  it('writes the server identifiers back as decimal text', () => {
    const server = decodeGatewaySettings({ '400': { '430': ' 12 ', '440': '7' } }).localServer
    expect(encodeGatewaySettings({ localServer: server })['400']).toEqual({ '430': '12', '440': '7' })
  })

  it('names VPN entries by position', () => {
    const list = decodeGatewaySettings({ '301': [{ x: 'a' }, { y: 'b' }] }).openVpn
    expect(encodeGatewaySettings({ openVpn: list })['301']).toEqual([{ '0': 'a' }, { '1': 'b' }])
  })

  it('writes an empty object for a null Wi-Fi or server section', () => {
    expect(encodeGatewaySettings({ wifi: null, localServer: null })).toEqual({ '350': {}, '400': {} })
  })

  it('leaves undefined fields, the GPS group and the channels out when missing', () => {
    expect(encodeGlobalConf({ serverIp: '1.2.3.4', upPort: undefined })).toEqual({ '111': '1.2.3.4' })
    const keys = Object.keys(encodeGlobalConf({ gain: 1, gps: { fake: true } }))
    expect(keys).toEqual(['132', '141'])
  })

  it('orders numeric members ascending, then the channel members by channel', () => {
    const conf = decodeGatewaySettings({ '100': loraSection('G', EU868) }).globalConf!
    const json = JSON.stringify(encodeGlobalConf(conf))
    const keys = [...json.matchAll(/"([^"]+)":/g)].map((m) => m[1])
    const channelKeys = Array.from({ length: 8 }, (_, n) => [`ch${n}_1`, `ch${n}_2`, `ch${n}_3`]).flat()
    expect(keys.filter((k) => k !== 'name' && k !== 'custom')).toEqual([
      '110', '111', '112', '113', '121', '131', '132', '133', '134', '135', '141', '142', ...channelKeys,
    ])
  })

  it('sends the whole module section when only the GPS group changed', () => {
    const conf = decodeGatewaySettings(fullRecord()).globalConf
    const gps = { enable: false, fake: true, latitude: -12.5, longitude: 30, altitude: 5 }
    const raw = encodeGatewaySettings({ globalConf: deepMerge(conf, { gps }) })['100'] as Record<string, unknown>
    expect(raw).toEqual({ ...fullRecord()['100'] as object, '131': false, '132': true, '133': -12.5, '134': 30, '135': 5 })
    expect(Object.keys(raw)).toHaveLength(12 + 24)
  })
})
