import { getPasswordHash } from './hash'

describe('getPasswordHash', () => {
  // Expected values computed with an independent djb2 over UTF-16 code units.
  it.each([
    ['admin', '5c133a2c'],
    ['Admin', '59d02a0c'],
    ['', '103dd7e3'],
    ['пароль', '2aac4dd7'],
    ['密码', '171fa92a'],
    // One character outside the basic plane: two code units.
    ['🔑', '17301991'],
    ['a'.repeat(100), 'e03f1e07'],
    // Values below 2^28 are written without leading zeros.
    ['rgqnplnl', '81903b1'],
    ['oqomlq', 'f20fc'],
  ])('hashes %j to %s', (password, hash) => {
    expect(getPasswordHash(password)).toBe(hash)
  })
})
