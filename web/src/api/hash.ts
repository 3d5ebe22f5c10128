// Fixed for the whole system: the credentials store's default hash is this
// function's value for the default password, so the two change together.
const PASSWORD_SALT = 'qumo|'

/**
 * djb2 over the salt and the password, one step per UTF-16 code unit, kept to
 * 32 bits; written as lower-case hexadecimal without leading zeros.
 */
export function getPasswordHash(password: string): string {
  const text = PASSWORD_SALT + password
  let h = 5381
  for (let i = 0; i < text.length; i++) {
    // Math.imul keeps the product exact in 32 bits; >>> 0 makes it unsigned.
    h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0
  }
  return h.toString(16)
}
