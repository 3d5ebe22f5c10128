// One part of a dotted IPv4 address: 0 to 255, no leading zeros.
const IPV4_PART = '(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]\\d|\\d)'
const IPV4 = new RegExp(`^${IPV4_PART}(?:\\.${IPV4_PART}){3}$`)

/** A dotted IPv4 address of four decimal parts 0 to 255 without leading zeros. */
export function isIPv4(text: string): boolean {
  return IPV4.test(text)
}

/** The host part a URL parser makes of `[text]`, or null when it refuses it. */
function canonicalIPv6(text: string): string | null {
  // Only these characters can stand between the brackets; anything else
  // could close them and smuggle in a port or a path.
  if (!text.includes(':') || !/^[0-9A-Fa-f:.]+$/.test(text)) return null
  try {
    return new URL(`http://[${text}]/`).hostname.slice(1, -1)
  } catch {
    return null
  }
}

/** A textual IPv6 address that a URL parser accepts inside square brackets. */
export function isIPv6(text: string): boolean {
  return canonicalIPv6(text) !== null
}

/** Either form of IP address. */
export function isIpAddress(text: string): boolean {
  return isIPv4(text) || isIPv6(text)
}

/**
 * The address as an unsigned number with its first part most significant:
 * 32 bits for IPv4, 128 for IPv6; null when it is neither.
 */
export function ipToBigInt(text: string): { family: 4 | 6; value: bigint } | null {
  if (isIPv4(text)) {
    const value = text.split('.').reduce((acc, part) => (acc << 8n) + BigInt(part), 0n)
    return { family: 4, value }
  }
  const canonical = canonicalIPv6(text)
  if (canonical === null) return null
  // The canonical form holds only hexadecimal groups, at most one "::".
  const [head, tail] = canonical.includes('::') ? canonical.split('::') : [canonical, undefined]
  const headGroups = head ? head.split(':') : []
  const tailGroups = tail ? tail.split(':') : []
  const zeros = Array<string>(8 - headGroups.length - tailGroups.length).fill('0')
  const value = [...headGroups, ...zeros, ...tailGroups].reduce(
    (acc, group) => (acc << 16n) + BigInt(`0x${group}`),
    0n,
  )
  return { family: 6, value }
}
