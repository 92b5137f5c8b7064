// A small strict DER reader and the writing helpers the key, signature and ciphertext formats
// need. Strict means the one encoding DER allows: single-byte tags, definite lengths in their
// shortest form, minimal INTEGERs, and nothing after the last element.
//
// The same reader parses private keys, so tags and lengths -- public structure in any encoding --
// are released for the taint check as they are read (ct_public_value); element contents stay as
// they came, and a caller that branches on a content (an OID, a version) releases it first with
// reveal().
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/taint.h"

namespace vorka::der {
namespace {

enum Tag : uint8_t {
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kSequence = 0x30,
  kContext0 = 0xA0,  // [0], constructed
  kContext1 = 0xA1,  // [1], constructed
  kContext1Primitive = 0x81,  // [1] IMPLICIT of a primitive type
};

struct Item {
  uint8_t tag = 0;
  const uint8_t* data = nullptr;
  size_t len = 0;
};

// The content of an element whose value decides a branch (an OID, a version): public structure.
inline void reveal(const Item& item) noexcept { crypto::ct_public(item.data, item.len); }

inline bool content_is(const Item& item, const uint8_t* expected, size_t n) noexcept {
  reveal(item);
  return item.len == n && std::memcmp(item.data, expected, n) == 0;
}

// Consecutive elements of one level. The first problem found is kept in error(); reads after it
// fail at once, so a parser may test once after several reads.
class Reader {
 public:
  Reader(const uint8_t* data, size_t n) noexcept : p_(data), n_(n) {}
  explicit Reader(const Item& item) noexcept : p_(item.data), n_(item.len) {}

  bool at_end() const noexcept { return pos_ == n_; }
  const char* error() const noexcept { return error_; }
  bool failed() const noexcept { return error_ != nullptr; }

  // The tag of the next element, or -1 at the end.
  int peek() const noexcept {
    return failed() || at_end() ? -1 : crypto::ct_public_value(p_[pos_]);
  }

  // The next element, whatever its tag.
  bool next(Item& out) noexcept {
    if (failed()) return false;
    if (at_end()) return fail("truncated DER");
    const uint8_t tag = crypto::ct_public_value(p_[pos_]);
    if ((tag & 0x1F) == 0x1F) return fail("unsupported DER tag");
    size_t pos = pos_ + 1;
    if (pos == n_) return fail("truncated DER");
    const uint8_t first = crypto::ct_public_value(p_[pos++]);
    size_t len = first;
    if (first == 0x80) return fail("indefinite DER length");
    if (first > 0x80) {
      const size_t count = first & 0x7F;
      if (count > sizeof(size_t) - 1 || count > n_ - pos) return fail("truncated DER");
      if (crypto::ct_public_value(p_[pos]) == 0) return fail("DER length not minimal");
      len = 0;
      for (size_t i = 0; i < count; ++i) len = (len << 8) | crypto::ct_public_value(p_[pos++]);
      if (len < 0x80) return fail("DER length not minimal");
    }
    if (len > n_ - pos) return fail("truncated DER");
    out.tag = tag;
    out.data = p_ + pos;
    out.len = len;
    pos_ = pos + len;
    return true;
  }

  // The next element, which must carry `tag`.
  bool read(uint8_t tag, Item& out) noexcept {
    if (!next(out)) return false;
    return out.tag == tag || fail("unexpected DER element");
  }

  // The next element when it carries `tag`; false (no error) when it does not or at the end.
  bool optional(uint8_t tag, Item& out) noexcept {
    return peek() == tag && read(tag, out);
  }

  // Nothing may follow the last element.
  bool finish() noexcept {
    if (failed()) return false;
    return at_end() || fail("trailing data after the DER");
  }

  bool fail(const char* message) noexcept {
    if (!error_) error_ = message;
    return false;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  const char* error_ = nullptr;
};

// A whole input that must be exactly one element with `tag`.
inline bool read_single(const uint8_t* data, size_t n, uint8_t tag, Item& out, const char*& error) noexcept {
  Reader r(data, n);
  const bool ok = r.read(tag, out) && r.finish();
  error = r.error();
  return ok;
}

// A non-negative INTEGER below 2^(8*width), minimal, right-aligned into `out` (public values:
// signatures, ciphertext points).
inline bool integer_to_bytes(Reader& r, uint8_t* out, size_t width) noexcept {
  Item item;
  if (!r.read(kInteger, item)) return false;
  reveal(item);
  const uint8_t* c = item.data;
  size_t len = item.len;
  if (len == 0) return r.fail("empty DER INTEGER");
  if (c[0] & 0x80) return r.fail("negative DER INTEGER");
  if (len > 1 && c[0] == 0 && !(c[1] & 0x80)) return r.fail("DER INTEGER not minimal");
  if (c[0] == 0 && len > 1) ++c, --len;
  if (len > width) return r.fail("DER INTEGER too large");
  std::memset(out, 0, width);
  std::memcpy(out + width - len, c, len);
  return true;
}

// ---- writing ---------------------------------------------------------------------------------

// Bytes of the tag and length that head a content of `len` bytes.
inline constexpr size_t header_size(size_t len) noexcept {
  return len < 0x80 ? 2 : len <= 0xFF ? 3 : len <= 0xFFFF ? 4 : len <= 0xFFFFFF ? 5 : 6;
}

// Writes the tag and length of an element (contents up to 2^32 - 1 bytes); returns the count.
inline size_t put_header(uint8_t* out, uint8_t tag, size_t len) noexcept {
  const size_t n = header_size(len);
  out[0] = tag;
  if (n == 2) {
    out[1] = static_cast<uint8_t>(len);
  } else {
    out[1] = static_cast<uint8_t>(0x80 | (n - 2));
    for (size_t i = n - 1; i >= 2; --i, len >>= 8) out[i] = static_cast<uint8_t>(len);
  }
  return n;
}

// The minimal INTEGER content of a non-negative big-endian value (a public one: its length
// depends on its leading zeros): returns the count written to `out` (width + 1 bytes room).
inline size_t integer_content(const uint8_t* v, size_t width, uint8_t* out) noexcept {
  size_t i = 0;
  while (i + 1 < width && v[i] == 0) ++i;
  size_t n = 0;
  if (v[i] & 0x80) out[n++] = 0;
  std::memcpy(out + n, v + i, width - i);
  return n + width - i;
}

}  // namespace
}  // namespace vorka::der
