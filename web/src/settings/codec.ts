import type {
  Channel,
  DeepPartial,
  GatewaySettings,
  GatewaySettingsPatch,
  GlobalConf,
  LocalServerSettings,
  LteSettings,
  RawGatewaySettings,
  StaticIpSettings,
  SystemInfo,
  WifiSettings,
} from './types'

export const CHANNEL_COUNT = 8

type RawSection = Record<string, unknown>

function isObject(value: unknown): value is RawSection {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// Readers of single members. A value of an unexpected JSON kind reads as
// undefined, so it is neither shown nor written back (the core keeps its own).
function text(value: unknown): string | undefined {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return undefined
}

function num(value: unknown): number | undefined {
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value)
    return Number.isFinite(n) ? n : undefined
  }
  return undefined
}

function flag(value: unknown): boolean | undefined {
  return typeof value === 'boolean' ? value : undefined
}

function trimmed(value: unknown): string | undefined {
  return text(value)?.trim()
}

/** A decimal text on the wire, a number in the form. */
function decimal(value: unknown): number | undefined {
  const t = trimmed(value)
  if (t === undefined || t === '') return undefined
  const n = Number(t)
  return Number.isFinite(n) ? n : undefined
}

/** Builds the system information from the top-level members "7" to "16". */
export function decodeSystemInfo(raw: RawGatewaySettings): SystemInfo {
  const ip = isObject(raw['10']) ? raw['10'] : {}
  return {
    gatewayVersion: raw['7'],
    currentMAC: text(raw['8']),
    coreVersion: text(raw['9']),
    currentIP: { eth0: text(ip['1']), ppp0: text(ip['2']), tun0: text(ip['3']) },
    model: text(raw['11']),
    boardRevision: text(raw['12']),
    gsm: text(raw['13']),
    gnss: text(raw['14']),
    date: text(raw['15']),
    releaseVersion: text(raw['16']),
  }
}

/** Decodes a LoRa module section ("100" or "150"); null when absent. */
export function decodeGlobalConf(raw: unknown): GlobalConf | null {
  if (!isObject(raw)) return null
  const channels: Channel[] = []
  for (let n = 0; n < CHANNEL_COUNT; n++) {
    channels.push({
      enable: flag(raw[`ch${n}_1`]),
      radio: num(raw[`ch${n}_2`]),
      frequency: num(raw[`ch${n}_3`]),
    })
  }
  return {
    gatewayId: text(raw['110']),
    serverIp: text(raw['111']),
    upPort: num(raw['112']),
    downPort: num(raw['113']),
    region: raw['121'],
    gps: {
      enable: flag(raw['131']),
      fake: flag(raw['132']),
      latitude: num(raw['133']),
      longitude: num(raw['134']),
      altitude: num(raw['135']),
    },
    gain: num(raw['141']),
    keepAlive: num(raw['142']),
    channels,
  }
}

/** Decodes the cellular section ("200"); null when absent. */
export function decodeLte(raw: unknown): LteSettings | null {
  if (!isObject(raw)) return null
  return {
    connection1: {
      ip: text(raw['211']),
      dial: text(raw['212']),
      login: text(raw['213']),
      password: text(raw['214']),
    },
    connection2: {
      ip: text(raw['221']),
      dial: text(raw['222']),
      login: text(raw['223']),
      password: text(raw['224']),
    },
    pingTargets: { primary: text(raw['230']), secondary: text(raw['240']) },
  }
}

/** Decodes the static address section ("300"); an absent one gives the defaults. */
export function decodeStaticIp(raw: unknown): StaticIpSettings {
  const s = isObject(raw) ? raw : {}
  return {
    use: s['310'] === true,
    address: text(s['320']) ?? '',
    gateway: text(s['330']) ?? '',
    dns1: text(s['340']) ?? '',
    dns2: text(s['350']) ?? '',
    domains: text(s['360']) ?? '',
    mask: text(s['370']) ?? '',
  }
}

/** VPN entries ("301"): each one-member object gives its member's value. */
export function decodeOpenVpn(raw: unknown): unknown[] | null {
  if (!Array.isArray(raw)) return null
  return raw.map((entry) => (isObject(entry) ? Object.values(entry)[0] : entry))
}

/** Decodes the Wi-Fi section ("350"); null when absent. */
export function decodeWifi(raw: unknown): WifiSettings | null {
  if (!isObject(raw)) return null
  return {
    mode: num(raw['351']),
    ssid: text(raw['352']),
    password: text(raw['353']),
    ipAddress: text(raw['354']),
    networkIP: text(raw['355']),
    mask: text(raw['356']),
    gateway: text(raw['357']),
    primaryDNS: text(raw['358']),
    secondaryDNS: text(raw['359']),
    ipRangeDown: text(raw['360']),
    ipRangeUp: text(raw['361']),
    hotspotSSID: text(raw['362']),
    hotspotPassword: text(raw['363']),
  }
}

/** Decodes the built-in server section ("400"); null when absent. */
export function decodeLocalServer(raw: unknown): LocalServerSettings | null {
  if (!isObject(raw)) return null
  return {
    login: trimmed(raw['410']),
    password: trimmed(raw['420']),
    networkId: decimal(raw['430']),
    networkArbitId: decimal(raw['440']),
    pathToDb: trimmed(raw['450']),
  }
}

export function decodeGatewaySettings(raw: RawGatewaySettings): GatewaySettings {
  return {
    systemInfo: decodeSystemInfo(raw),
    globalConf: decodeGlobalConf(raw['100']),
    globalConf2: decodeGlobalConf(raw['150']),
    lte: decodeLte(raw['200']),
    staticIp: decodeStaticIp(raw['300']),
    openVpn: decodeOpenVpn(raw['301']),
    wifi: decodeWifi(raw['350']),
    localServer: decodeLocalServer(raw['400']),
  }
}

// Writers. Undefined values are skipped so they stay out of the JSON text and
// leave the core's value in place.
function put(target: RawSection, key: string, value: unknown): void {
  if (value !== undefined) target[key] = value
}

/**
 * Encodes a LoRa module section. The GPS members go out only with a `gps`
 * group and the channel members only with `channels`.
 */
export function encodeGlobalConf(conf: DeepPartial<GlobalConf> | null | undefined): RawSection {
  const out: RawSection = {}
  if (!conf) return out
  put(out, '110', conf.gatewayId)
  put(out, '111', conf.serverIp)
  put(out, '112', conf.upPort)
  put(out, '113', conf.downPort)
  put(out, '121', conf.region)
  if (conf.gps) {
    put(out, '131', conf.gps.enable)
    put(out, '132', conf.gps.fake)
    put(out, '133', conf.gps.latitude)
    put(out, '134', conf.gps.longitude)
    put(out, '135', conf.gps.altitude)
  }
  put(out, '141', conf.gain)
  put(out, '142', conf.keepAlive)
  if (conf.channels) {
    for (let n = 0; n < CHANNEL_COUNT; n++) {
      const ch = conf.channels[n]
      put(out, `ch${n}_1`, ch?.enable)
      put(out, `ch${n}_2`, ch?.radio)
      put(out, `ch${n}_3`, ch?.frequency)
    }
  }
  return out
}

export function encodeLte(lte: DeepPartial<LteSettings> | null | undefined): RawSection {
  const out: RawSection = {}
  if (!lte) return out
  put(out, '211', lte.connection1?.ip)
  put(out, '212', lte.connection1?.dial)
  put(out, '213', lte.connection1?.login)
  put(out, '214', lte.connection1?.password)
  put(out, '221', lte.connection2?.ip)
  put(out, '222', lte.connection2?.dial)
  put(out, '223', lte.connection2?.login)
  put(out, '224', lte.connection2?.password)
  put(out, '230', lte.pingTargets?.primary)
  put(out, '240', lte.pingTargets?.secondary)
  return out
}

export function encodeStaticIp(ip: Partial<StaticIpSettings> | null | undefined): RawSection {
  const out: RawSection = {}
  if (!ip) return out
  put(out, '310', ip.use)
  put(out, '320', ip.address)
  put(out, '330', ip.gateway)
  put(out, '340', ip.dns1)
  put(out, '350', ip.dns2)
  put(out, '360', ip.domains)
  put(out, '370', ip.mask)
  return out
}

/** VPN entries go back as one-member objects named by their position. */
export function encodeOpenVpn(list: unknown[] | null | undefined): RawSection[] {
  return (list ?? []).map((value, i) => ({ [String(i)]: value }))
}

export function encodeWifi(wifi: Partial<WifiSettings> | null | undefined): RawSection {
  const out: RawSection = {}
  if (!wifi) return out
  put(out, '351', wifi.mode)
  put(out, '352', wifi.ssid)
  put(out, '353', wifi.password)
  put(out, '354', wifi.ipAddress)
  put(out, '355', wifi.networkIP)
  put(out, '356', wifi.mask)
  put(out, '357', wifi.gateway)
  put(out, '358', wifi.primaryDNS)
  put(out, '359', wifi.secondaryDNS)
  put(out, '360', wifi.ipRangeDown)
  put(out, '361', wifi.ipRangeUp)
  put(out, '362', wifi.hotspotSSID)
  put(out, '363', wifi.hotspotPassword)
  return out
}

function decimalText(value: number | undefined): string | undefined {
  return value === undefined ? undefined : String(value)
}

export function encodeLocalServer(
  server: Partial<LocalServerSettings> | null | undefined,
): RawSection {
  const out: RawSection = {}
  if (!server) return out
  put(out, '410', server.login)
  put(out, '420', server.password)
  put(out, '430', decimalText(server.networkId))
  put(out, '440', decimalText(server.networkArbitId))
  put(out, '450', server.pathToDb)
  return out
}

/**
 * Encodes the sections present in a partial record, and only those. System
 * information is never encoded.
 */
export function encodeGatewaySettings(patch: GatewaySettingsPatch): RawGatewaySettings {
  const out: RawGatewaySettings = {}
  if (patch.globalConf !== undefined) out['100'] = encodeGlobalConf(patch.globalConf)
  if (patch.globalConf2 !== undefined) out['150'] = encodeGlobalConf(patch.globalConf2)
  if (patch.lte !== undefined) out['200'] = encodeLte(patch.lte)
  if (patch.staticIp !== undefined) out['300'] = encodeStaticIp(patch.staticIp)
  if (patch.openVpn !== undefined) out['301'] = encodeOpenVpn(patch.openVpn)
  if (patch.wifi !== undefined) out['350'] = encodeWifi(patch.wifi)
  if (patch.localServer !== undefined) out['400'] = encodeLocalServer(patch.localServer)
  return out
}
