// GHASH with the 64x64-bit polynomial multiplication of the Armv8 cryptographic extension
// (PMULL/PMULL2), sixteen blocks per reduction. The element form and the reduction are those
// of the x86 paths (ghash_x86.h): reflected 128-bit integers, lane 0 the low half.
#include "crypto/sm4/ghash_impl.h"

#ifdef VORKA_GHASH_ARM64
#include <arm_neon.h>

namespace vorka::ghash::detail {
namespace {

using u64x2 = uint64x2_t;

inline u64x2 x2(u64x2 a, u64x2 b) { return veorq_u64(a, b); }

// The block's bytes reversed: the block read big-endian.
inline u64x2 load_block(const uint8_t* p) {
  const uint8x16_t v = vrev64q_u8(vld1q_u8(p));
  return vreinterpretq_u64_u8(vextq_u8(v, v, 8));
}
inline void store_block(uint8_t* p, u64x2 a) {
  const uint8x16_t v = vrev64q_u8(vreinterpretq_u8_u64(a));
  vst1q_u8(p, vextq_u8(v, v, 8));
}

inline u64x2 pmull_lo(u64x2 a, u64x2 b) {
  return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)),
                                          static_cast<poly64_t>(vgetq_lane_u64(b, 0))));
}
inline u64x2 pmull_hi(u64x2 a, u64x2 b) {
  return vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(b)));
}

struct Wide {
  u64x2 lo = vdupq_n_u64(0), mid = vdupq_n_u64(0), hi = vdupq_n_u64(0);
};

inline void mul_add(Wide& w, u64x2 a, u64x2 b) {
  w.lo = x2(w.lo, pmull_lo(a, b));
  w.hi = x2(w.hi, pmull_hi(a, b));
  const u64x2 b_swapped = vextq_u64(b, b, 1);  // {b.hi, b.lo}
  w.mid = x2(w.mid, x2(pmull_lo(a, b_swapped), pmull_hi(a, b_swapped)));
}

template <int K>
inline u64x2 shr128(u64x2 m) {
  return vorrq_u64(vshrq_n_u64(m, K), vshlq_n_u64(vextq_u64(m, vdupq_n_u64(0), 1), 64 - K));
}

inline u64x2 reduce(const Wide& w) {
  const u64x2 zero = vdupq_n_u64(0);
  u64x2 lo = x2(w.lo, vextq_u64(zero, w.mid, 1));  // lo ^= mid << 64
  u64x2 hi = x2(w.hi, vextq_u64(w.mid, zero, 1));  // hi ^= mid >> 64
  const u64x2 lo_carry = vshrq_n_u64(lo, 63), hi_carry = vshrq_n_u64(hi, 63);
  lo = vorrq_u64(vshlq_n_u64(lo, 1), vextq_u64(zero, lo_carry, 1));
  hi = vorrq_u64(vshlq_n_u64(hi, 1), vextq_u64(lo_carry, hi_carry, 1));
  const u64x2 spill = x2(x2(vshlq_n_u64(lo, 63), vshlq_n_u64(lo, 62)), vshlq_n_u64(lo, 57));
  const u64x2 m = x2(lo, vextq_u64(zero, spill, 1));
  return x2(x2(hi, m), x2(x2(shr128<1>(m), shr128<2>(m)), shr128<7>(m)));
}

}  // namespace

void update_armv8_pmull(const Key& key, uint8_t acc_bytes[16], const uint8_t* p,
                        size_t n) noexcept {
  u64x2 acc = load_block(acc_bytes);
  while (n) {
    const size_t m = n < kPowers ? n : kPowers;
    const size_t first = kPowers - m;
    Wide w;
    mul_add(w, x2(acc, load_block(p)), vld1q_u64(key.pow[first]));
    for (size_t j = 1; j < m; ++j) mul_add(w, load_block(p + 16 * j), vld1q_u64(key.pow[first + j]));
    acc = reduce(w);
    p += 16 * m, n -= m;
  }
  store_block(acc_bytes, acc);
}

}  // namespace vorka::ghash::detail
#endif
