// Base64 (the standard alphabet with '=' padding) in constant time: PEM private keys travel as
// base64, so neither direction may branch on a character's value or index a table with one.
// What a character is -- a digit of the alphabet, padding, white space or something else -- is
// computed without a branch and then released as public: in a well-formed PEM body it is the
// same for every key, and it is what line breaks and padding are parsed from.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/taint.h"

namespace vorka::crypto {
namespace {

// All-ones when lo <= x <= hi, else zero (x, lo, hi well inside int's range).
inline int b64_in_range(int x, int lo, int hi) noexcept {
  return ~(((x - lo) | (hi - x)) >> 31);
}

enum class B64Class : int { Digit = 0, Pad = 1, Space = 2, Newline = 3, Dash = 4, Colon = 5, Other = 6 };

// The 6-bit value of a base64 digit (0 for anything else) and, released, its class.
inline B64Class b64_classify(unsigned char ch, int& value) noexcept {
  const int c = ch;
  const int upper = b64_in_range(c, 'A', 'Z');
  const int lower = b64_in_range(c, 'a', 'z');
  const int digit = b64_in_range(c, '0', '9');
  const int plus = b64_in_range(c, '+', '+');
  const int slash = b64_in_range(c, '/', '/');
  value = (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (digit & (c - '0' + 52)) | (plus & 62) |
          (slash & 63);
  const int alphabet = upper | lower | digit | plus | slash;
  const int pad = b64_in_range(c, '=', '=');
  const int space = b64_in_range(c, ' ', ' ') | b64_in_range(c, '\t', '\t') | b64_in_range(c, '\r', '\r');
  const int newline = b64_in_range(c, '\n', '\n');
  const int dash = b64_in_range(c, '-', '-');
  const int colon = b64_in_range(c, ':', ':');
  const int known = alphabet | pad | space | newline | dash | colon;
  const int cls = (pad & 1) | (space & 2) | (newline & 3) | (dash & 4) | (colon & 5) | (~known & 6);
  return static_cast<B64Class>(ct_public_value(cls));
}

// The character of a 6-bit value.
inline char b64_char(unsigned v) noexcept {
  const int x = static_cast<int>(v & 63);
  int shift = 'A';
  shift += ((25 - x) >> 8) & 6;     // 26..: 'a' - 26
  shift -= ((51 - x) >> 8) & 75;    // 52..: '0' - 52
  shift -= ((61 - x) >> 8) & 15;    // 62: '+'
  shift += ((62 - x) >> 8) & 3;     // 63: '/'
  return static_cast<char>(x + shift);
}

inline constexpr size_t b64_encoded_size(size_t n) noexcept { return (n + 2) / 3 * 4; }

// The base64 of `n` bytes, with padding, into `out` (b64_encoded_size(n) characters).
inline void b64_encode(const uint8_t* in, size_t n, char* out) noexcept {
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    out[o++] = b64_char(v >> 18);
    out[o++] = b64_char(v >> 12);
    out[o++] = b64_char(v >> 6);
    out[o++] = b64_char(v);
  }
  if (i < n) {  // one or two bytes left: how many is public (the length)
    const bool two = n - i == 2;
    const unsigned v = (unsigned{in[i]} << 16) | (two ? unsigned{in[i + 1]} << 8 : 0u);
    out[o++] = b64_char(v >> 18);
    out[o++] = b64_char(v >> 12);
    out[o++] = two ? b64_char(v >> 6) : '=';
    out[o++] = '=';
  }
}

// Decodes base64 digits, skipping white space, into `out` (room for 3 bytes per 4 digits).
// Returns the byte count, or -1 when the text is not canonical base64: a character outside the
// alphabet, a digit count that is not a multiple of four, padding anywhere but at the end, or
// padded-away bits that are not zero.
inline ptrdiff_t b64_decode(const char* s, size_t n, uint8_t* out) noexcept {
  unsigned acc = 0;
  size_t digits = 0, pads = 0, o = 0;
  int bad = 0;  // non-zero padded-away bits; released once, at the end
  for (size_t i = 0; i < n; ++i) {
    int v;
    const B64Class cls = b64_classify(static_cast<unsigned char>(s[i]), v);
    if (cls == B64Class::Space || cls == B64Class::Newline) continue;
    if (cls == B64Class::Pad) {
      ++pads;
      if (pads > 2) return -1;
      v = 0;
    } else if (cls != B64Class::Digit || pads) {
      return -1;
    }
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (++digits % 4) continue;
    if (pads == 2) bad |= static_cast<int>(acc & 0xFFFF);
    if (pads == 1) bad |= static_cast<int>(acc & 0xFF);
    out[o++] = static_cast<uint8_t>(acc >> 16);
    if (pads < 2) out[o++] = static_cast<uint8_t>(acc >> 8);
    if (pads < 1) out[o++] = static_cast<uint8_t>(acc);
    acc = 0;
  }
  if (digits % 4 || ct_public_value(bad) != 0) return -1;
  return static_cast<ptrdiff_t>(o);
}

}  // namespace
}  // namespace vorka::crypto
