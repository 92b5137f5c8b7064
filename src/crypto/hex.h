// Hexadecimal digits to bytes and back, in constant time: private keys and nonces travel as hex
// text, so neither direction may branch on a digit or index a table with one. Whether a whole
// text is made of digits is the one result that is public (it decides between a value and an
// error), and it is computed for the whole text before anything branches on it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/common.h"

namespace vorka::crypto {
namespace {

// All-ones when lo <= x <= hi, else zero (x, lo, hi well inside int's range).
inline int ct_in_range(int x, int lo, int hi) noexcept {
  return ~(((x - lo) | (hi - x)) >> 31);
}

// The value of one hexadecimal digit in either case, or -1 for any other character.
inline int hex_digit_value(unsigned char c) noexcept {
  const int x = c;
  const int folded = x | 0x20;  // 'A'..'F' onto 'a'..'f'; no other character lands there
  const int digit = ct_in_range(x, '0', '9');
  const int letter = ct_in_range(folded, 'a', 'f');
  return (digit & (x - '0')) | (letter & (folded - 'a' + 10)) | ~(digit | letter);
}

// The lower-case digit of a value 0..15.
inline char hex_digit(unsigned v) noexcept {
  const int n = static_cast<int>(v & 15);
  return static_cast<char>('0' + n + (((9 - n) >> 31) & ('a' - '0' - 10)));
}

// `n` digits at `s`, right-aligned into the `out_len` bytes at `out` (high bytes zero); needs
// n <= 2 * out_len. False, with `out` unspecified, when one character is not a digit.
inline bool hex_to_bytes_right(const char* s, size_t n, uint8_t* out, size_t out_len) noexcept {
  for (size_t i = 0; i < out_len; ++i) out[i] = 0;
  int bad = 0;
  const size_t first = 2 * out_len - n;  // the digit position of s[0]
  for (size_t i = 0; i < n; ++i) {
    const int v = hex_digit_value(static_cast<unsigned char>(s[i]));
    bad |= v;  // -1 sets the sign bit for good
    const size_t pos = first + i;
    // Digit positions are public (they follow from the length): the shift is no secret.
    out[pos / 2] |= static_cast<uint8_t>((v & 15) << (pos & 1 ? 0 : 4));
  }
  return ct_public_value(bad) >= 0;
}

// `n` bytes from the 2n digits at `s`.
inline bool hex_to_bytes(const char* s, size_t n, uint8_t* out) noexcept {
  return hex_to_bytes_right(s, 2 * n, out, n);
}

// Two lower-case digits for each of the `n` bytes at `data`, into `out` (2n characters).
inline void bytes_to_hex(const uint8_t* data, size_t n, char* out) noexcept {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = hex_digit(data[i] >> 4);
    out[2 * i + 1] = hex_digit(data[i]);
  }
}

}  // namespace
}  // namespace vorka::crypto
