import { atom, computed } from 'nanostores'
import { api, BS_TYPE } from '@/api'
import {
  decodeGatewaySettings,
  deepMerge,
  encodeGatewaySettings,
  type GatewaySettings,
  type GatewaySettingsPatch,
  type RawGatewaySettings,
} from '@/settings'

export interface VersionInfo {
  /** The host's own version. */
  version: string
  arch: string
  /** The newest version the host's update server reports. */
  latestVersion: string
}

/** Model kind from the last CONNECT frame; undefined until one arrives. */
export const $bsType = atom<number | undefined>(undefined)

export const $versionInfo = atom<VersionInfo | undefined>(undefined)

/** The settings record as last received, with confirmed saves merged in. */
export const $settingsRaw = atom<RawGatewaySettings | undefined>(undefined)

export const $settings = computed($settingsRaw, (raw): GatewaySettings | undefined =>
  raw ? decodeGatewaySettings(raw) : undefined,
)

export const $settingsReady = computed($settings, (settings) => settings !== undefined)

api.on('connect', (bsType) => $bsType.set(bsType))
api.on('version', (version, arch, latestVersion) => $versionInfo.set({ version, arch, latestVersion }))
api.on('settings', (record) => $settingsRaw.set(record))

// "Not empty": neither missing, empty nor zero. Module names are read as
// text, so a zero sent as a number arrives here as "0".
function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '' && value !== 0 && value !== '0'
}

function isOneOf(bsType: number | undefined, kinds: readonly number[]): boolean {
  return bsType !== undefined && kinds.includes(bsType)
}

export const $isGsmSupported = computed(
  $settings,
  (s) => s !== undefined && s.lte !== null && isPresent(s.systemInfo.gsm),
)

export const $isGnssSupported = computed($settings, (s) => s !== undefined && isPresent(s.systemInfo.gnss))

export const $isWifiSupported = computed(
  [$settings, $bsType],
  (s, bsType) =>
    s !== undefined &&
    s.wifi !== null &&
    isOneOf(bsType, [BS_TYPE.Alvo, BS_TYPE.Cadri, BS_TYPE.CadriPro]),
)

export const $hasDoubleLora = computed(
  [$settings, $bsType],
  (s, bsType) =>
    s !== undefined && s.globalConf2 !== null && isOneOf(bsType, [BS_TYPE.Cadri, BS_TYPE.CadriPro]),
)

/** Every known model kind but Alvo carries the built-in network server. */
export const $hasNorselServer = computed($bsType, (bsType) => bsType !== undefined && bsType !== BS_TYPE.Alvo)

/** The LoRaWAN log comes with the built-in server. */
export const $isLogsSupported = $hasNorselServer

/** Merges an encoded (partial) record into the held one, or starts one. */
export function mergeSettingsRaw(patch: RawGatewaySettings): void {
  $settingsRaw.set(deepMerge($settingsRaw.get() ?? {}, patch))
}

/**
 * Saves sections of the record: encodes them, sends them, and once the core
 * confirms merges them into the held record so every page sees them at once.
 * Rejects with the protocol client's error; the held record is then untouched.
 */
export async function saveGatewaySettings(patch: GatewaySettingsPatch): Promise<void> {
  const raw = encodeGatewaySettings(patch)
  await api.sendGatewaySettingsAwait(raw)
  mergeSettingsRaw(raw)
}
