// Draws public/marker.png: the map pin of marker.svg as a 32×32 RGBA PNG,
// 4×4 supersampled. Run with `node scripts/marker-png.mjs`.
import { writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

const SIZE = 32
const SAMPLES = 4
const BLUE = [0x4f, 0x6e, 0xf7]
const WHITE = [0xff, 0xff, 0xff]

// Pin body: a circle on top of a taper that ends in a point at the bottom.
function inPin(x, y, grow) {
  const dx = x - 16
  const dy = y - 13
  if (dx * dx + dy * dy <= (10 + grow) ** 2) return true
  if (y < 13 || y > 31 + grow) return false
  const halfWidth = ((31 + grow - y) / 18) * (8.2 + grow)
  return Math.abs(dx) <= halfWidth
}

function colourAt(x, y) {
  const hole = (x - 16) ** 2 + (y - 13) ** 2 <= 16
  if (hole) return WHITE
  if (inPin(x, y, -1.2)) return BLUE
  if (inPin(x, y, 0)) return WHITE
  return null
}

const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1))
for (let y = 0; y < SIZE; y++) {
  raw[y * (SIZE * 4 + 1)] = 0 // filter: none
  for (let x = 0; x < SIZE; x++) {
    let r = 0, g = 0, b = 0, a = 0
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const c = colourAt(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
        if (!c) continue
        r += c[0]; g += c[1]; b += c[2]; a += 1
      }
    }
    const o = y * (SIZE * 4 + 1) + 1 + x * 4
    if (a) {
      raw[o] = Math.round(r / a)
      raw[o + 1] = Math.round(g / a)
      raw[o + 2] = Math.round(b / a)
      raw[o + 3] = Math.round((255 * a) / SAMPLES ** 2)
    }
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let c = 0xffffffff
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}

const header = Buffer.alloc(13)
header.writeUInt32BE(SIZE, 0)
header.writeUInt32BE(SIZE, 4)
header[8] = 8 // bit depth
header[9] = 6 // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
])
writeFileSync(new URL('../public/marker.png', import.meta.url), png)
console.log(`marker.png: ${png.length} bytes`)
