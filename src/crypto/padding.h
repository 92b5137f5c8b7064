// Block padding schemes on native buffers, for the cipher modes' fast paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorka::padding {

enum class Scheme { None, Zero, Iso9797M2, Pkcs7, Pboc };

// Number of bytes the scheme appends to `len` bytes of data (block size 16).
inline size_t pad_length(Scheme s, size_t len) {
  const size_t rem = len % 16;
  switch (s) {
    case Scheme::Zero:
    case Scheme::Pkcs7:
    case Scheme::Iso9797M2: return 16 - rem;           // aligned data gains a whole block
    case Scheme::Pboc: return rem == 0 ? 0 : 16 - rem;  // aligned data stays as it is
    case Scheme::None: return 0;
  }
  return 0;
}

// Writes the `n = pad_length(s, len)` padding bytes.
inline void write_padding(Scheme s, size_t n, uint8_t* dst) {
  switch (s) {
    case Scheme::Zero: std::memset(dst, 0, n); break;
    case Scheme::Pkcs7: std::memset(dst, static_cast<int>(n), n); break;
    case Scheme::Iso9797M2:
    case Scheme::Pboc:
      if (n) {
        dst[0] = 0x80;
        std::memset(dst + 1, 0, n - 1);
      }
      break;
    case Scheme::None: break;
  }
}

// How removing the padding from deciphered data ends.
enum class Unpad {
  Ok,
  EmptyData,   // the last byte of empty data was read ("list index out of range")
  TooShort,    // marker schemes need at least one block ("Data length error!")
  NoMarker,    // no 0x80 anywhere: everything was stripped ("pop from empty list")
};

// New length of `len` deciphered bytes once the scheme's padding is removed. With Zero padding,
// data that does not end in a zero byte is returned whole.
inline Unpad unpad_length(Scheme s, const uint8_t* data, size_t len, size_t* out) {
  *out = len;
  switch (s) {
    case Scheme::None: return Unpad::Ok;
    case Scheme::Zero:
      if (len == 0) return Unpad::EmptyData;
      if (data[len - 1] == 0) *out = len - 1;
      return Unpad::Ok;
    case Scheme::Pkcs7: {
      if (len == 0) return Unpad::EmptyData;
      const size_t k = data[len - 1];
      *out = (k == 0 || k >= len) ? 0 : len - k;  // data[:-k]
      return Unpad::Ok;
    }
    case Scheme::Pboc:
    case Scheme::Iso9797M2: {
      if (len < 16) return Unpad::TooShort;
      if (s == Scheme::Pboc && len == 16) return Unpad::Ok;
      for (size_t i = len; i-- > 0;)
        if (data[i] == 0x80) {
          *out = i;
          return Unpad::Ok;
        }
      *out = 0;
      return Unpad::NoMarker;
    }
  }
  return Unpad::Ok;
}

}  // namespace vorka::padding
