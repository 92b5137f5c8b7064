// Block padding schemes on native buffers, for the cipher modes' fast paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/common.h"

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

// The deciphered bytes are secret, but the length they are cut back to is the caller's result:
// each length is computed without branches on the data and released (ct_public) before anything
// branches on it.

// Index of the last 0x80 among the `n` bytes at `p` (n <= 16), in constant time; `found` tells
// whether there is one.
inline size_t last_marker(const uint8_t* p, size_t n, bool* found) {
  uint64_t any = 0, at = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t hit = crypto::ct_eq_mask(p[i], 0x80);
    at = crypto::ct_select(hit, i, at);
    any |= hit;
  }
  *found = crypto::ct_public_value(any != 0);
  return crypto::ct_public_value(static_cast<size_t>(at));
}

// New length of `len` deciphered bytes once the scheme's padding is removed. With Zero padding,
// data that does not end in a zero byte is returned whole.
inline Unpad unpad_length(Scheme s, const uint8_t* data, size_t len, size_t* out) {
  *out = len;
  switch (s) {
    case Scheme::None: return Unpad::Ok;
    case Scheme::Zero: {
      if (len == 0) return Unpad::EmptyData;
      const uint64_t zero = crypto::ct_eq_mask(data[len - 1], 0);
      *out = crypto::ct_public_value(static_cast<size_t>(crypto::ct_select(zero, len - 1, len)));
      return Unpad::Ok;
    }
    case Scheme::Pkcs7: {
      if (len == 0) return Unpad::EmptyData;
      const uint64_t k = data[len - 1];
      // data[:-k], which is empty for k = 0 and for k >= len
      const uint64_t empty = crypto::ct_eq_mask(k, 0) | ~crypto::ct_lt_mask(k, len);
      *out = crypto::ct_public_value(static_cast<size_t>(crypto::ct_select(empty, 0, len - k)));
      return Unpad::Ok;
    }
    case Scheme::Pboc:
    case Scheme::Iso9797M2: {
      if (len < 16) return Unpad::TooShort;
      if (s == Scheme::Pboc && len == 16) return Unpad::Ok;
      // Block by block from the end; the blocks after the marker's are public by the result (they
      // hold no marker), and the marker's position is the result.
      for (size_t end = len; end > 0;) {
        const size_t start = end > 16 ? end - 16 : 0;
        bool found;
        const size_t at = last_marker(data + start, end - start, &found);
        if (found) {
          *out = start + at;
          return Unpad::Ok;
        }
        end = start;
      }
      *out = 0;
      return Unpad::NoMarker;
    }
  }
  return Unpad::Ok;
}

}  // namespace vorka::padding
