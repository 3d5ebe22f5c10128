import * as z from 'zod/mini'
import { isIPv4, ipToBigInt, isIpAddress } from './ip'
import { formatMessage } from './messages'

// Every message is a key of the page's text group (see ./messages for keys
// with placeholders). Number fields receive NaN for empty or non-numeric
// input, which fails their number rule.

type Issues = { issues: z.core.$ZodRawIssue[] }

function fail(ctx: Issues, path: (string | number)[], message: string, input: unknown): void {
  ctx.issues.push({ code: 'custom', path, message, input })
}

const isEmpty = (value: string | undefined) => value === undefined || value === ''

/** A whole number from `min` to `max`; every failure carries `message`. */
function wholeNumber(min: number, max: number, message: string) {
  return z.number({ error: message }).check(
    z.refine(Number.isInteger, message),
    z.gte(min, message),
    z.lte(max, message),
  )
}

/** A number from `min` to `max` inclusive, fractions allowed. */
function boundedNumber(min: number, max: number, typeMessage: string, rangeMessage: string) {
  return z.number({ error: typeMessage }).check(z.gte(min, rangeMessage), z.lte(max, rangeMessage))
}

// Server connection (texts `connection`).

const port = z.number({ error: 'portNumErr' }).check(
  z.refine(Number.isInteger, 'portNumErr'),
  z.gte(0, 'portLowErr'),
  z.lte(65535, 'portHightErr'),
)

export const connectionSchema = z.object({
  serverIp: z.string({ error: 'ip4Err' }).check(z.refine(isIpAddress, 'ip4Err')),
  upPort: port,
  downPort: port,
})
export type ConnectionValues = z.infer<typeof connectionSchema>

// GPS (texts `gps`). Coordinates are checked whether or not `fake` is on.

export const gpsSchema = z.object({
  // A record without these members leaves them out of the save.
  enable: z.optional(z.boolean()),
  fake: z.optional(z.boolean()),
  latitude: boundedNumber(-90, 90, 'errLatNum', 'errLatOff'),
  longitude: boundedNumber(-180, 180, 'errLonNum', 'errLonOff'),
  altitude: boundedNumber(-1000, 20000, 'errAltNum', 'errAltOff'),
})
export type GpsValues = z.infer<typeof gpsSchema>

// Other LoRa settings (texts `other-lora`).

export const otherLoraSchema = z.object({
  gain: boundedNumber(-10, 15, 'errGainNum', 'errGainOff'),
  keepAlive: z.number({ error: 'errKeepAliveNum' }).check(
    z.refine(Number.isInteger, 'errKeepAliveNum'),
    z.gt(0, 'errKeepAliveOff'),
    z.lte(3600, 'errKeepAliveOff'),
  ),
})
export type OtherLoraValues = z.infer<typeof otherLoraSchema>

// Frequency plan (texts `frequency`), the eight channels of one module.

export const FREQ_MIN = 863_000_000
export const FREQ_MAX = 925_000_000
/** Largest distance of an enabled channel from its radio's mean frequency. */
export const FREQ_MAX_OFFSET = 400_000
/** Smallest distance between neighbouring enabled channels of one radio. */
export const FREQ_MIN_SPACING = 200_000
export const RADIO_COUNT = 2

/** One failure of the channel plan, on the frequency field of `channel`. */
export interface ChannelFailure {
  channel: number
  message: string
}

interface PlanChannel {
  enable: unknown
  radio: unknown
  frequency: unknown
}

/**
 * The plan rules over the enabled channels of each radio: distance from the
 * radio's mean frequency, then spacing to the neighbours in frequency order.
 * Applies only when every channel is well formed. The failures come out in the
 * order in which each field keeps its first one: all offset failures, then the
 * spacing failures pair by pair from the lowest frequency up.
 */
export function checkChannelPlan(channels: readonly PlanChannel[]): ChannelFailure[] {
  const wellFormed = channels.every(
    (c) =>
      Number.isInteger(c.frequency) &&
      (c.radio === 0 || c.radio === 1) &&
      typeof c.enable === 'boolean',
  )
  if (!wellFormed) return []

  const offsets: ChannelFailure[] = []
  const spacings: ChannelFailure[] = []
  for (let radio = 0; radio < RADIO_COUNT; radio++) {
    const enabled = channels
      .map((c, index) => ({ index, frequency: c.frequency as number, on: c.enable && c.radio === radio }))
      .filter((c) => c.on)
    if (enabled.length === 0) continue

    // |f - sum/n| > limit, kept in integers: |f*n - sum| > limit*n.
    const n = enabled.length
    const sum = enabled.reduce((acc, c) => acc + c.frequency, 0)
    for (const c of enabled) {
      if (Math.abs(c.frequency * n - sum) > FREQ_MAX_OFFSET * n) {
        offsets.push({ channel: c.index, message: formatMessage('freqRange', { chan: c.index, radio }) })
      }
    }

    const sorted = [...enabled].sort((a, b) => a.frequency - b.frequency || a.index - b.index)
    for (let i = 1; i < sorted.length; i++) {
      const lower = sorted[i - 1]
      const upper = sorted[i]
      if (upper.frequency - lower.frequency < FREQ_MIN_SPACING) {
        const message = formatMessage('freqOffset', { prev: lower.index, next: upper.index })
        spacings.push({ channel: lower.index, message }, { channel: upper.index, message })
      }
    }
  }
  return [...offsets, ...spacings]
}

function channelSchema(chan: number) {
  return z.object({
    enable: z.boolean(),
    radio: z.union([z.literal(0), z.literal(1)]),
    // Limits first so that an out-of-range fraction still names its limit; a
    // fraction alone marks the field without a message.
    frequency: z.number({ error: '' }).check(
      z.gte(FREQ_MIN, formatMessage('freqLow', { chan })),
      z.lte(FREQ_MAX, formatMessage('freqHigh', { chan })),
      z.refine(Number.isInteger, { error: () => '' }),
    ),
  })
}

export const channelsSchema = z
  .tuple([
    channelSchema(0),
    channelSchema(1),
    channelSchema(2),
    channelSchema(3),
    channelSchema(4),
    channelSchema(5),
    channelSchema(6),
    channelSchema(7),
  ])
  .check(
    z.superRefine((channels, ctx) => {
      for (const { channel, message } of checkChannelPlan(channels)) {
        fail(ctx, [channel, 'frequency'], message, channels[channel].frequency)
      }
    }),
  )

export const frequencySchema = z.object({ channels: channelsSchema })
export type FrequencyValues = z.infer<typeof frequencySchema>

// Network settings (texts `network`): addresses are checked only with `use`.

export const networkSchema = z
  .object({
    use: z.optional(z.boolean()),
    address: z.optional(z.string()),
    gateway: z.optional(z.string()),
    dns1: z.optional(z.string()),
    dns2: z.optional(z.string()),
    domains: z.optional(z.string()),
    mask: z.optional(z.string()),
  })
  .check(
    z.superRefine((v, ctx) => {
      if (!v.use) return
      for (const field of ['address', 'gateway', 'dns1'] as const) {
        if (!isIpAddress(v[field] ?? '')) fail(ctx, [field], 'errIp', v[field])
      }
      for (const field of ['dns2', 'domains', 'mask'] as const) {
        const value = v[field]
        if (!isEmpty(value) && !isIpAddress(value ?? '')) fail(ctx, [field], 'errIp', value)
      }
    }),
  )
export type NetworkValues = z.infer<typeof networkSchema>

// Wi-Fi (texts `wifi`): the rules depend on the mode.

export const WIFI_MODE = { disabled: 0, client: 1, wifiOnly: 2, hotspot: 3 } as const

const HOTSPOT_ADDRESSES = [
  'ipAddress',
  'networkIP',
  'mask',
  'gateway',
  'primaryDNS',
  'ipRangeDown',
  'ipRangeUp',
] as const

export const wifiSchema = z
  .object({
    mode: z.optional(z.number()),
    ssid: z.optional(z.string()),
    password: z.optional(z.string()),
    ipAddress: z.optional(z.string()),
    networkIP: z.optional(z.string()),
    mask: z.optional(z.string()),
    gateway: z.optional(z.string()),
    primaryDNS: z.optional(z.string()),
    secondaryDNS: z.optional(z.string()),
    ipRangeDown: z.optional(z.string()),
    ipRangeUp: z.optional(z.string()),
    hotspotSSID: z.optional(z.string()),
    hotspotPassword: z.optional(z.string()),
  })
  .check(
    z.superRefine((v, ctx) => {
      if (v.mode === WIFI_MODE.client || v.mode === WIFI_MODE.wifiOnly) {
        if (isEmpty(v.ssid)) fail(ctx, ['ssid'], 'errSsid', v.ssid)
        return
      }
      if (v.mode !== WIFI_MODE.hotspot) return

      if (isEmpty(v.hotspotSSID)) fail(ctx, ['hotspotSSID'], 'errSsid', v.hotspotSSID)
      let addressesValid = true
      for (const field of HOTSPOT_ADDRESSES) {
        if (!isIpAddress(v[field] ?? '')) {
          fail(ctx, [field], 'errIp', v[field])
          addressesValid = false
        }
      }
      if (!isEmpty(v.secondaryDNS) && !isIpAddress(v.secondaryDNS ?? '')) {
        fail(ctx, ['secondaryDNS'], 'errIp', v.secondaryDNS)
        addressesValid = false
      }
      if (!addressesValid) return

      // The range must run upwards; ends of different families make no range.
      const down = ipToBigInt(v.ipRangeDown ?? '')
      const up = ipToBigInt(v.ipRangeUp ?? '')
      if (!down || !up || down.family !== up.family || up.value <= down.value) {
        fail(ctx, ['ipRangeDown'], 'errRange', v.ipRangeDown)
        fail(ctx, ['ipRangeUp'], 'errRange', v.ipRangeUp)
      }
    }),
  )
export type WifiValues = z.infer<typeof wifiSchema>

// GSM (texts `gsm-form`), the same rules for both SIM cards.

const latinOrDigits = (message: string) =>
  z.optional(z.string({ error: message }).check(z.regex(/^[A-Za-z0-9]{0,16}$/, message)))

const simSchema = z.object({
  ip: z.optional(z.string()),
  dial: z.string({ error: 'errDial' }).check(z.regex(/^[0-9*#]+$/, 'errDial')),
  login: latinOrDigits('errLogin'),
  password: latinOrDigits('errPass'),
})

export const gsmSchema = z.object({
  connection1: simSchema,
  connection2: simSchema,
  pingTargets: z.object({
    primary: z.string({ error: 'errIp' }).check(z.refine(isIPv4, 'errIp')),
    secondary: z.optional(
      z.string({ error: 'errIp' }).check(z.refine((s) => s === '' || isIPv4(s), 'errIp')),
    ),
  }),
})
export type GsmValues = z.infer<typeof gsmSchema>

// Built-in network server (texts `server`).

export const serverSchema = z.object({
  login: z.string({ error: 'errLoginLength' }).check(z.minLength(1, 'errLoginLength')),
  password: z.optional(z.string()),
  networkId: wholeNumber(1, 127, 'errNetworkIdOff'),
  networkArbitId: wholeNumber(1, 131071, 'errNetworkIdArbOff'),
  pathToDb: z.optional(z.string()),
})
export type ServerValues = z.infer<typeof serverSchema>
