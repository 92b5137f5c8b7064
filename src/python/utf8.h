// The UTF-8 form of a str, made a piece at a time into a small buffer instead of as one bytes
// object: for work that reads the bytes once, in order (hashing). For text that is not ASCII the
// interpreter's own encoder is the slow part of such work (about 6 ns a character for text with
// characters beyond U+FFFF), and the bytes object it makes is as large as the text.
#pragma once
#include "python/cpython.h"

#include <cstddef>
#include <cstdint>

namespace vorka::py {

// A str's characters as read without the GIL: the text is immutable, and the caller holds it.
struct TextView {
  int kind;  // 1, 2 or 4 bytes a character
  const void* data;
  size_t length;  // characters
  explicit TextView(PyObject* exact_str)
      : kind(PyUnicode_KIND(exact_str)),
        data(PyUnicode_DATA(exact_str)),
        length(static_cast<size_t>(PyUnicode_GET_LENGTH(exact_str))) {}
};

namespace detail {

// The UTF-8 bytes of c (below 0x110000) as a little-endian word, and how many there are. Without
// branches: in text that mixes character widths a branch per width is mispredicted about every
// other character, which cost three times the encoding itself.
inline uint32_t utf8_word(uint32_t c, size_t& len) {
  const uint32_t b0 = c & 0x3F, b1 = (c >> 6) & 0x3F, b2 = (c >> 12) & 0x3F;
  const uint32_t two = (0xC0 | (c >> 6)) | (0x80 | b0) << 8;
  const uint32_t three = (0xE0 | (c >> 12)) | (0x80 | b1) << 8 | (0x80 | b0) << 16;
  const uint32_t four = (0xF0 | (c >> 18)) | (0x80 | b2) << 8 | (0x80 | b1) << 16 | (0x80 | b0) << 24;
  const uint32_t wide2 = c >= 0x80, wide3 = c >= 0x800, wide4 = c >= 0x10000;
  len = 1 + wide2 + wide3 + wide4;
  // Selected with masks: written as conditions, compilers turn them back into branches.
  uint32_t w = c ^ ((c ^ two) & (0 - wide2));
  w ^= (w ^ three) & (0 - wide3);
  return w ^ ((w ^ four) & (0 - wide4));
}

template <class Char, class Sink>
bool utf8_pieces_of(const Char* s, size_t n, Sink& sink) {
  constexpr size_t kPiece = 4096;
  uint8_t buf[kPiece + 4];
  while (n) {
    const size_t take = n < kPiece / 4 ? n : kPiece / 4;  // at most four bytes a character
    size_t used = 0;
    uint32_t surrogates = 0;
    for (size_t i = 0; i < take; ++i) {
      const uint32_t c = s[i];
      surrogates |= static_cast<uint32_t>(c - 0xD800 < 0x800);
      size_t len;
      const uint32_t w = utf8_word(c, len);
      for (int k = 0; k < 4; ++k) buf[used + k] = static_cast<uint8_t>(w >> (8 * k));
      used += len;
    }
    if (surrogates) return false;  // str.encode refuses surrogates
    sink(buf, used);
    s += take;
    n -= take;
  }
  return true;
}

}  // namespace detail

// Gives the text's UTF-8 bytes, in order, to sink(const uint8_t*, size_t) in pieces of about
// 4 KiB, as str.encode('utf-8') would make them. False at a surrogate (which that call refuses
// with its own error) after the pieces before it: the caller then lets the interpreter encode.
// Runs no Python code and needs no GIL.
template <class Sink>
bool utf8_pieces(const TextView& t, Sink&& sink) {
  switch (t.kind) {
    case 1:
      return detail::utf8_pieces_of(static_cast<const uint8_t*>(t.data), t.length, sink);
    case 2:
      return detail::utf8_pieces_of(static_cast<const uint16_t*>(t.data), t.length, sink);
    default:
      return detail::utf8_pieces_of(static_cast<const uint32_t*>(t.data), t.length, sink);
  }
}

}  // namespace vorka::py
