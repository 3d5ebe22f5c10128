/** One command frame: `TYPE.{[payload]}`. */
export interface Frame {
  type: string
  payload: string
}

/** Writes a frame; the payload is never escaped. */
export function toFrame(type: string, payload = ''): string {
  return `${type}.{[${payload}]}`
}

/**
 * Cuts a received message into type and payload by position only: the type
 * ends at the first ".", the payload sits between ".{[" and the final "]}".
 * Returns null for text without any "." (not a frame at all).
 */
export function parseFrame(text: string): Frame | null {
  const dot = text.indexOf('.')
  if (dot < 0) return null
  const start = dot + 3
  const end = text.length - 2
  return {
    type: text.slice(0, dot),
    payload: start < end ? text.slice(start, end) : '',
  }
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/

/**
 * Reads a status field as a number: surrounding white space is ignored, an
 * empty text is 0, anything that is not a decimal number is NaN (which equals
 * no status).
 */
export function readNumber(text: string): number {
  const trimmed = text.trim()
  if (trimmed === '') return 0
  return DECIMAL.test(trimmed) ? Number(trimmed) : Number.NaN
}

// A JSON string literal: quotes never occur outside strings in JSON text.
const JSON_STRING = /"(?:[^"\\]|\\.)*"/g

/**
 * Compact JSON whose strings carry "[" and "]" as \u005b and \u005d. The core
 * application finds the end of a frame by counting square brackets, so a
 * bracket typed into a text field must not reach it literally.
 */
export function toFrameJson(value: unknown): string {
  return JSON.stringify(value).replace(JSON_STRING, (literal) =>
    literal.replace(/\[/g, '\\u005b').replace(/\]/g, '\\u005d'),
  )
}
