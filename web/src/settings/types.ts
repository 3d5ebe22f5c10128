/**
 * The gateway settings record as the core application sends it: members with
 * numeric names (plus the channel members `ch0_1` … `ch7_3` inside the LoRa
 * sections). Members the browser does not know stay in it untouched.
 */
export type RawGatewaySettings = Record<string, unknown>

/** Read-only identity of the station (top-level members "7" to "16"). */
export interface SystemInfo {
  gatewayVersion: unknown
  currentMAC: string | undefined
  coreVersion: string | undefined
  currentIP: {
    eth0: string | undefined
    ppp0: string | undefined
    tun0: string | undefined
  }
  model: string | undefined
  boardRevision: string | undefined
  gsm: string | undefined
  gnss: string | undefined
  date: string | undefined
  releaseVersion: string | undefined
}

export interface GpsSettings {
  enable: boolean | undefined
  fake: boolean | undefined
  latitude: number | undefined
  longitude: number | undefined
  altitude: number | undefined
}

export interface Channel {
  enable: boolean | undefined
  radio: number | undefined
  /** Centre frequency in whole hertz. */
  frequency: number | undefined
}

/** One LoRa module section ("100" for module 1, "150" for module 2). */
export interface GlobalConf {
  gatewayId: string | undefined
  serverIp: string | undefined
  upPort: number | undefined
  downPort: number | undefined
  region: unknown
  gps: GpsSettings
  gain: number | undefined
  keepAlive: number | undefined
  /** Always eight entries, channel 0 first. */
  channels: Channel[]
}

export interface SimConnection {
  ip: string | undefined
  dial: string | undefined
  login: string | undefined
  password: string | undefined
}

/** Cellular modem with two SIM cards ("200"). */
export interface LteSettings {
  connection1: SimConnection
  connection2: SimConnection
  pingTargets: {
    primary: string | undefined
    secondary: string | undefined
  }
}

/** Static address of the wired interface ("300"). */
export interface StaticIpSettings {
  use: boolean
  address: string
  gateway: string
  dns1: string
  dns2: string
  domains: string
  mask: string
}

/** Wi-Fi ("350"). Mode: 0 off, 1 client + Ethernet, 2 client only, 3 access point. */
export interface WifiSettings {
  mode: number | undefined
  ssid: string | undefined
  password: string | undefined
  ipAddress: string | undefined
  networkIP: string | undefined
  mask: string | undefined
  gateway: string | undefined
  primaryDNS: string | undefined
  secondaryDNS: string | undefined
  ipRangeDown: string | undefined
  ipRangeUp: string | undefined
  hotspotSSID: string | undefined
  hotspotPassword: string | undefined
}

/** Built-in LoRaWAN network server ("400"). */
export interface LocalServerSettings {
  login: string | undefined
  password: string | undefined
  networkId: number | undefined
  networkArbitId: number | undefined
  pathToDb: string | undefined
}

/** The decoded record the pages work with. */
export interface GatewaySettings {
  systemInfo: SystemInfo
  globalConf: GlobalConf | null
  globalConf2: GlobalConf | null
  lte: LteSettings | null
  staticIp: StaticIpSettings
  openVpn: unknown[] | null
  wifi: WifiSettings | null
  localServer: LocalServerSettings | null
}

/** The sections a page may save; system information is never sent. */
export type GatewaySettingsPatch = Partial<Omit<GatewaySettings, 'systemInfo'>>

/** Everything optional, at any depth; arrays keep their element type partial. */
export type DeepPartial<T> = T extends (infer E)[]
  ? DeepPartial<E>[]
  : T extends object
    ? { [K in keyof T]?: DeepPartial<T[K]> }
    : T
