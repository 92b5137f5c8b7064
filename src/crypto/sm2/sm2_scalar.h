// Scalar arithmetic modulo the group order n: plain four-limb little-endian integers, with
// Montgomery multiplication (R = 2^256) underneath sc_mul. Every function runs in constant time.
#pragma once
#include <cstdint>

#include "crypto/common.h"

namespace vorka::sm2::detail {

inline constexpr uint64_t kNLimbs[4] = {0x53BBF40939D54123, 0x7203DF6B21C6052B,
                                        0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF};

// r = a - n if a >= n (a given as four limbs plus a carry bit `top`), else a.
inline void sc_reduce_once(uint64_t r[4], const uint64_t a[4], uint64_t top) noexcept {
  uint64_t b, s[4];
  s[0] = crypto::subb(a[0], kNLimbs[0], 0, b);
  s[1] = crypto::subb(a[1], kNLimbs[1], b, b);
  s[2] = crypto::subb(a[2], kNLimbs[2], b, b);
  s[3] = crypto::subb(a[3], kNLimbs[3], b, b);
  crypto::subb(top, 0, b, b);
  const uint64_t keep = crypto::ct_mask_from_bit(b);
  for (int i = 0; i < 4; ++i) r[i] = crypto::ct_select(keep, a[i], s[i]);
}

// Constant-time inverse modulo n of a in [0, n); 0 for 0. In sm2_inv.cpp.
void sc_inverse(uint64_t r[4], const uint64_t a[4]) noexcept;

}  // namespace vorka::sm2::detail
