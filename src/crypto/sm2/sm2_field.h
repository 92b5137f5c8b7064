// Field arithmetic modulo p = 2^256 - 2^224 - 2^96 + 2^64 - 1, inline for the point code.
//
// Elements are kept in Montgomery form, x*R mod p with R = 2^256, fully reduced into [0, p), as
// four little-endian 64-bit limbs. Since p = -1 modulo 2^64, the Montgomery factor -1/p mod 2^64
// is 1: each reduction step takes the lowest limb m itself and adds m*p, and m*p needs no
// multiplication because (p + 1) / 2^64 = 2^192 - 2^160 - 2^32 + 1 is a handful of shifts.
// Every function here runs in constant time.
#pragma once
#include <cstdint>

#include "crypto/common.h"
#include "crypto/sm2/sm2.h"

// The x86-64 assembly path, for GCC and Clang; everything else (and the portable build) uses
// the C++ code below. The product needs 13 general registers at once, with its constants read
// PC-relative (sm2_field_x86.h). Unoptimised builds and Clang's address sanitizer do not leave
// that many free; the large code model reads constants through a register (and Clang spends
// minutes failing there), as Clang's medium model does too (GCC's, MinGW's default, reads small
// constants PC-relative). Those builds use the C++ code.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORKA_SM2_CLANG_ASAN 1
#endif
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    defined(__OPTIMIZE__) && !defined(VORKA_SM2_CLANG_ASAN) && \
    !defined(__code_model_large__) && !(defined(__clang__) && defined(__code_model_medium__)) && \
    !defined(VORKA_PORTABLE_MUL128) && !defined(VORKA_SM2_NO_ASM)
#define VORKA_SM2_X86_ASM 1
#include "crypto/cpu.h"
#include "crypto/sm2/sm2_field_x86.h"
#endif

namespace vorka::sm2::detail {

using crypto::addc;
using crypto::mul128;
using crypto::mul_add2;
using crypto::subb;

inline constexpr uint64_t kP0 = 0xFFFFFFFFFFFFFFFF, kP1 = 0xFFFFFFFF00000000,
                          kP2 = 0xFFFFFFFFFFFFFFFF, kP3 = 0xFFFFFFFEFFFFFFFF;
// R mod p (the Montgomery form of 1), R^2 mod p (to enter the form), R^3 mod p (to fix up an
// inverse computed on the Montgomery representation).
inline constexpr Fe kOne = {{0x0000000000000001, 0x00000000FFFFFFFF, 0x0000000000000000,
                             0x0000000100000000}};
inline constexpr Fe kR2 = {{0x0000000200000003, 0x00000002FFFFFFFF, 0x0000000100000001,
                            0x0000000400000002}};
inline constexpr Fe kR3 = {{0x0000001200000016, 0x0000000EFFFFFFF8, 0x0000000A0000000C,
                            0x0000001B00000009}};

// r = t - p if t >= p (t given as four limbs plus a carry bit `top`), else t.
inline void fe_reduce_once(Fe& r, uint64_t t0, uint64_t t1, uint64_t t2, uint64_t t3,
                           uint64_t top) noexcept {
  uint64_t b;
  const uint64_t s0 = subb(t0, kP0, 0, b);
  const uint64_t s1 = subb(t1, kP1, b, b);
  const uint64_t s2 = subb(t2, kP2, b, b);
  const uint64_t s3 = subb(t3, kP3, b, b);
  subb(top, 0, b, b);  // b = 1 exactly when t < p
  const uint64_t keep = crypto::ct_mask_from_bit(b);
  r.v[0] = crypto::ct_select(keep, t0, s0);
  r.v[1] = crypto::ct_select(keep, t1, s1);
  r.v[2] = crypto::ct_select(keep, t2, s2);
  r.v[3] = crypto::ct_select(keep, t3, s3);
}

// a + b - p, then p added back under a mask when that went below zero: one carry chain after
// another, and no second copy of the sum to select from.
inline void add(Fe& r, const Fe& a, const Fe& b) noexcept {
#if defined(VORKA_SM2_X86_ASM)
  add_x86(r.v, a.v, b.v);
#else
  uint64_t c, br;
  uint64_t t0 = addc(a.v[0], b.v[0], 0, c);
  uint64_t t1 = addc(a.v[1], b.v[1], c, c);
  uint64_t t2 = addc(a.v[2], b.v[2], c, c);
  uint64_t t3 = addc(a.v[3], b.v[3], c, c);
  t0 = subb(t0, kP0, 0, br);
  t1 = subb(t1, kP1, br, br);
  t2 = subb(t2, kP2, br, br);
  t3 = subb(t3, kP3, br, br);
  subb(c, 0, br, br);  // br = 1 exactly when a + b < p
  const uint64_t m = crypto::ct_mask_from_bit(br);
  r.v[0] = addc(t0, m, 0, c);  // kP0 and kP2 are all-ones: the mask itself
  r.v[1] = addc(t1, kP1 & m, c, c);
  r.v[2] = addc(t2, m, c, c);
  r.v[3] = addc(t3, kP3 & m, c, c);
#endif
}

inline void sub(Fe& r, const Fe& a, const Fe& b) noexcept {
#if defined(VORKA_SM2_X86_ASM)
  sub_n_x86<1>(r.v, a.v, b.v);
#else
  uint64_t br, c;
  const uint64_t t0 = subb(a.v[0], b.v[0], 0, br);
  const uint64_t t1 = subb(a.v[1], b.v[1], br, br);
  const uint64_t t2 = subb(a.v[2], b.v[2], br, br);
  const uint64_t t3 = subb(a.v[3], b.v[3], br, br);
  const uint64_t m = crypto::ct_mask_from_bit(br);  // add p back after a borrow
  r.v[0] = addc(t0, kP0 & m, 0, c);
  r.v[1] = addc(t1, kP1 & m, c, c);
  r.v[2] = addc(t2, kP2 & m, c, c);
  r.v[3] = addc(t3, kP3 & m, c, c);
#endif
}

// r = a - 2b.
inline void sub_twice(Fe& r, const Fe& a, const Fe& b) noexcept {
#if defined(VORKA_SM2_X86_ASM)
  sub_n_x86<2>(r.v, a.v, b.v);
#else
  sub(r, a, b);
  sub(r, r, b);
#endif
}

inline void neg_fe(Fe& r, const Fe& a) noexcept {
  const Fe zero = {{0, 0, 0, 0}};
  sub(r, zero, a);
}

// r = K * a for a small constant K (2 to 8): one pass instead of K - 1 additions.
// K*a has a top limb h < K; since 2^256 = 2^224 + 2^96 - 2^64 + 1 (mod p), h is folded back as h
// times that, limbs (h, h*(2^32 - 1), 0, h*2^32). If the fold carries out, what is left is below
// 2^229 and one more fold of 2^256 cannot carry again; either way a single conditional
// subtraction of p finishes.
template <uint64_t K>
inline void mul_small(Fe& r, const Fe& a) noexcept {
  static_assert(K >= 2 && K <= 8);
  uint64_t h;
  uint64_t t0 = mul_add2(a.v[0], K, 0, 0, h);
  uint64_t t1 = mul_add2(a.v[1], K, h, 0, h);
  uint64_t t2 = mul_add2(a.v[2], K, h, 0, h);
  uint64_t t3 = mul_add2(a.v[3], K, h, 0, h);
  uint64_t c;
  t0 = addc(t0, h, 0, c);
  t1 = addc(t1, (h << 32) - h, c, c);
  t2 = addc(t2, 0, c, c);
  t3 = addc(t3, h << 32, c, c);
  const uint64_t m = crypto::ct_mask_from_bit(c);
  t0 = addc(t0, m & 1, 0, c);
  t1 = addc(t1, m & 0xFFFFFFFF, c, c);
  t2 = addc(t2, 0, c, c);
  t3 = addc(t3, m & 0x100000000, c, c);
  fe_reduce_once(r, t0, t1, t2, t3, 0);
}

// a / 2: add p first when a is odd (p is odd, so the sum is even), then shift in the carry.
inline void half(Fe& r, const Fe& a) noexcept {
  const uint64_t m = crypto::ct_mask_from_bit(a.v[0] & 1);
  uint64_t c;
  const uint64_t t0 = addc(a.v[0], kP0 & m, 0, c);
  const uint64_t t1 = addc(a.v[1], kP1 & m, c, c);
  const uint64_t t2 = addc(a.v[2], kP2 & m, c, c);
  const uint64_t t3 = addc(a.v[3], kP3 & m, c, c);
  r.v[0] = (t0 >> 1) | (t1 << 63);
  r.v[1] = (t1 >> 1) | (t2 << 63);
  r.v[2] = (t2 >> 1) | (t3 << 63);
  r.v[3] = (t3 >> 1) | (c << 63);
}

// r = 3a / 2 (the doubling's alpha): 3a as five limbs, plus p when that is odd, halved, and p
// subtracted once if needed (3a + p < 4p, so the half is below 2p). The x86 form computes
// a + a / 2 instead (sm2_field_x86.h).
inline void three_halves(Fe& r, const Fe& a) noexcept {
#if defined(VORKA_SM2_X86_ASM)
  three_halves_x86(r.v, a.v);
#else
  uint64_t h, c;
  uint64_t t0 = mul_add2(a.v[0], 3, 0, 0, h);
  uint64_t t1 = mul_add2(a.v[1], 3, h, 0, h);
  uint64_t t2 = mul_add2(a.v[2], 3, h, 0, h);
  uint64_t t3 = mul_add2(a.v[3], 3, h, 0, h);
  const uint64_t m = crypto::ct_mask_from_bit(t0 & 1);
  t0 = addc(t0, kP0 & m, 0, c);
  t1 = addc(t1, kP1 & m, c, c);
  t2 = addc(t2, kP2 & m, c, c);
  t3 = addc(t3, kP3 & m, c, c);
  h += c;
  fe_reduce_once(r, (t0 >> 1) | (t1 << 63), (t1 >> 1) | (t2 << 63), (t2 >> 1) | (t3 << 63),
                 (t3 >> 1) | (h << 63), h >> 1);
#endif
}

// One Montgomery step on the four-limb window u: u = (u + u[0]*p) / 2^64. The window never grows:
// u/2^64 < 2^192 and u[0]*(p+1)/2^64 <= p, and their sum stays below 2^256.
inline void mont_step(uint64_t& u0, uint64_t& u1, uint64_t& u2, uint64_t& u3) noexcept {
  const uint64_t m = u0;
  const uint64_t lo = m << 32, hi = m >> 32;
  // d = m*(2^192 + 1) - m*(2^160 + 2^32), as limbs [m, 0, 0, m] - [lo, hi, lo, hi].
  uint64_t b;
  const uint64_t d0 = subb(m, lo, 0, b);
  const uint64_t d1 = subb(0, hi, b, b);
  const uint64_t d2 = subb(0, lo, b, b);
  const uint64_t d3 = subb(m, hi, b, b);
  uint64_t c;
  u0 = addc(u1, d0, 0, c);
  u1 = addc(u2, d1, c, c);
  u2 = addc(u3, d2, c, c);
  u3 = d3 + c;
}

// r = t * R^-1 mod p for t = t[0..7] < p^2.
inline void mont_reduce(Fe& r, const uint64_t t[8]) noexcept {
  uint64_t u0 = t[0], u1 = t[1], u2 = t[2], u3 = t[3];
  mont_step(u0, u1, u2, u3);
  mont_step(u0, u1, u2, u3);
  mont_step(u0, u1, u2, u3);
  mont_step(u0, u1, u2, u3);
  // Now u <= p, and the high half of t is below p: the sum is below 2p.
  uint64_t c;
  const uint64_t s0 = addc(t[4], u0, 0, c);
  const uint64_t s1 = addc(t[5], u1, c, c);
  const uint64_t s2 = addc(t[6], u2, c, c);
  const uint64_t s3 = addc(t[7], u3, c, c);
  fe_reduce_once(r, s0, s1, s2, s3, c);
}

inline void mul_wide(uint64_t t[8], const Fe& a, const Fe& b) noexcept {
  uint64_t c;
  t[0] = mul_add2(a.v[0], b.v[0], 0, 0, c);
  t[1] = mul_add2(a.v[0], b.v[1], c, 0, c);
  t[2] = mul_add2(a.v[0], b.v[2], c, 0, c);
  t[3] = mul_add2(a.v[0], b.v[3], c, 0, c);
  t[4] = c;
  for (int i = 1; i < 4; ++i) {
    t[i] = mul_add2(a.v[i], b.v[0], t[i], 0, c);
    t[i + 1] = mul_add2(a.v[i], b.v[1], t[i + 1], c, c);
    t[i + 2] = mul_add2(a.v[i], b.v[2], t[i + 2], c, c);
    t[i + 3] = mul_add2(a.v[i], b.v[3], t[i + 3], c, c);
    t[i + 4] = c;
  }
}

inline void sqr_wide(uint64_t t[8], const Fe& a) noexcept {
  // Off-diagonal products once, doubled, then the squares on the diagonal.
  uint64_t c, h;
  uint64_t x1 = mul128(a.v[0], a.v[1], c);
  uint64_t x2 = mul_add2(a.v[0], a.v[2], c, 0, c);
  uint64_t x3 = mul_add2(a.v[0], a.v[3], c, 0, c);
  uint64_t x4 = c;
  x3 = mul_add2(a.v[1], a.v[2], x3, 0, c);
  x4 = mul_add2(a.v[1], a.v[3], x4, c, c);
  uint64_t x5 = c;
  x5 = mul_add2(a.v[2], a.v[3], x5, 0, c);
  uint64_t x6 = c;
  const uint64_t x7 = x6 >> 63;
  x6 = (x6 << 1) | (x5 >> 63);
  x5 = (x5 << 1) | (x4 >> 63);
  x4 = (x4 << 1) | (x3 >> 63);
  x3 = (x3 << 1) | (x2 >> 63);
  x2 = (x2 << 1) | (x1 >> 63);
  x1 <<= 1;
  uint64_t d0 = mul128(a.v[0], a.v[0], h);
  t[0] = d0;
  t[1] = addc(x1, h, 0, c);
  d0 = mul128(a.v[1], a.v[1], h);
  t[2] = addc(x2, d0, c, c);
  t[3] = addc(x3, h, c, c);
  d0 = mul128(a.v[2], a.v[2], h);
  t[4] = addc(x4, d0, c, c);
  t[5] = addc(x5, h, c, c);
  d0 = mul128(a.v[3], a.v[3], h);
  t[6] = addc(x6, d0, c, c);
  t[7] = addc(x7, h, c, c);
}

#if defined(VORKA_SM2_X86_ASM)
// Whether the mulx-adx path runs, chosen once as the library loads (sm2.cpp, through
// dispatch.h): every multiplication reads this one flag rather than asking the registry.
bool choose_adx() noexcept;
inline const bool kUseAdx = choose_adx();
// With the assembly available the C++ forms are the rare path: kept out of line, so that the
// assembly (a few hundred bytes) is what gets inlined into the point formulas, with no call and no
// saving of registers around it.
#define VORKA_SM2_COLD __attribute__((noinline, cold))
#else
#define VORKA_SM2_COLD
#endif

VORKA_SM2_COLD inline void mul_generic(Fe& r, const Fe& a, const Fe& b) noexcept {
  uint64_t t[8];
  mul_wide(t, a, b);
  mont_reduce(r, t);
}

VORKA_SM2_COLD inline void sqr_generic(Fe& r, const Fe& a) noexcept {
  uint64_t t[8];
  sqr_wide(t, a);
  mont_reduce(r, t);
}

#undef VORKA_SM2_COLD

inline void mul(Fe& r, const Fe& a, const Fe& b) noexcept {
#if defined(VORKA_SM2_X86_ASM)
  if (kUseAdx) {
    mul_adx(r.v, a.v, b.v);
    return;
  }
#endif
  mul_generic(r, a, b);
}

inline void sqr(Fe& r, const Fe& a) noexcept {
#if defined(VORKA_SM2_X86_ASM)
  if (kUseAdx) {
    sqr_adx(r.v, a.v);
    return;
  }
#endif
  sqr_generic(r, a);
}

// All-ones when a is zero (elements are always fully reduced, so zero has one form).
inline uint64_t zero_mask(const Fe& a) noexcept {
  return crypto::ct_zero_mask(a.v[0] | a.v[1] | a.v[2] | a.v[3]);
}
inline uint64_t equal_mask(const Fe& a, const Fe& b) noexcept {
  return crypto::ct_zero_mask((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) |
                              (a.v[3] ^ b.v[3]));
}

// For public values only: may branch.
inline bool fe_is_zero_public(const Fe& a) noexcept {
  return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0;
}

// r = mask ? a : r.
inline void cmov(Fe& r, const Fe& a, uint64_t mask) noexcept {
  for (int i = 0; i < 4; ++i) r.v[i] = crypto::ct_select(mask, a.v[i], r.v[i]);
}

// r = mask ? -r : r.
inline void neg_if(Fe& r, uint64_t mask) noexcept {
  Fe n;
  neg_fe(n, r);
  cmov(r, n, mask);
}

// Big-endian bytes to plain (not Montgomery) limbs, and back.
inline void limbs_from_bytes(uint64_t r[4], const uint8_t in[kBytes]) noexcept {
  for (int i = 0; i < 4; ++i) r[i] = crypto::load_be64(in + 8 * (3 - i));
}
inline void limbs_to_bytes(uint8_t out[kBytes], const uint64_t a[4]) noexcept {
  for (int i = 0; i < 4; ++i) crypto::store_be64(out + 8 * (3 - i), a[i]);
}

// Bytes (any 256-bit value) to Montgomery form.
inline void from_bytes(Fe& r, const uint8_t in[kBytes]) noexcept {
  uint64_t t[4];
  limbs_from_bytes(t, in);
  Fe x;
  fe_reduce_once(x, t[0], t[1], t[2], t[3], 0);  // 2^256 < 2p: one subtraction is enough
  mul(r, x, kR2);
}

// Montgomery form to canonical bytes.
inline void to_bytes(uint8_t out[kBytes], const Fe& a) noexcept {
  uint64_t t[8] = {a.v[0], a.v[1], a.v[2], a.v[3], 0, 0, 0, 0};
  Fe x;
  mont_reduce(x, t);
  limbs_to_bytes(out, x.v);
}

// Constant-time inverse (0 for 0), in sm2_inv.cpp.
void inv(Fe& r, const Fe& a) noexcept;
// Inverse of a public value: the same constant-time steps as inv (see sm2_inv.cpp).
void inv_public(Fe& r, const Fe& a) noexcept;

}  // namespace vorka::sm2::detail
