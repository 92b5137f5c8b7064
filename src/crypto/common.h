// Small helpers shared by the crypto core: byte order, rotation, wiping of secrets, constant-time
// comparison and selection, and 64-bit multiword arithmetic (64x64->128 products, carries).
// Header-only; every function is inline so the hot loops see through it.
//
// The 64x64->128 product and the carry helpers come in three forms, chosen by the compiler:
//   - `unsigned __int128` (GCC, Clang),
//   - the MSVC x64 intrinsics `_umul128`, `_addcarry_u64`, `_subborrow_u64`,
//   - plain C++ on 32-bit halves, for everything else.
// Defining VORKA_PORTABLE_MUL128 forces the plain form, so that code path can be built and tested
// with any compiler.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/taint.h"

#if defined(_MSC_VER)
#include <stdlib.h>  // _byteswap_ulong
#endif

#if !defined(VORKA_PORTABLE_MUL128)
#if defined(__SIZEOF_INT128__)
#define VORKA_MUL128_INT128 1
#if defined(__x86_64__)
#include <x86intrin.h>
#define VORKA_CARRY_X86 1
#endif
#elif defined(_MSC_VER) && defined(_M_X64)
#include <intrin.h>
#define VORKA_MUL128_MSVC 1
#endif
#endif

namespace vorka::crypto {
// Internal linkage on purpose: files compiled with their own instruction-set flags (the SIMD
// paths) may include this header, and the linker must never merge such a copy of a helper into
// the code that runs on every CPU.
namespace {

// ---- byte order ------------------------------------------------------------------------------

// One load and a byte swap where the compiler offers it (the hot loops of SM3 and SM4 read their
// words through these); plain shifts elsewhere.
#if defined(_MSC_VER)
#define VORKA_BSWAP32(v) _byteswap_ulong(v)
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VORKA_BSWAP32(v) __builtin_bswap32(v)
#endif
inline uint32_t load_be32(const uint8_t* p) noexcept {
#if defined(VORKA_BSWAP32)
  uint32_t v;
  std::memcpy(&v, p, 4);
  return VORKA_BSWAP32(v);
#else
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
#endif
}
inline uint64_t load_be64(const uint8_t* p) noexcept {
  return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}
inline void store_be32(uint8_t* p, uint32_t v) noexcept {
#if defined(VORKA_BSWAP32)
  v = VORKA_BSWAP32(v);
  std::memcpy(p, &v, 4);
#else
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
#endif
}
inline void store_be64(uint8_t* p, uint64_t v) noexcept {
  store_be32(p, static_cast<uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<uint32_t>(v));
}

inline constexpr uint32_t rotl32(uint32_t x, unsigned n) noexcept {
  n &= 31;
  return (x << n) | (x >> ((32 - n) & 31));
}

// ---- wiping ----------------------------------------------------------------------------------

// Zeroes `n` bytes in a way the optimiser cannot drop as a dead store: the call goes through a
// volatile function pointer, so the compiler cannot know it is memset.
inline void wipe(void* p, size_t n) noexcept {
  static void* (*const volatile zero_fill)(void*, int, size_t) = std::memset;
  zero_fill(p, 0, n);
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

template <class T>
inline void wipe_object(T& obj) noexcept {
  wipe(&obj, sizeof(obj));
}

// Wipes a buffer that holds a secret when the scope ends, however it ends (an exception
// included). Declared right after the buffer, so it runs before the buffer goes away:
//   uint8_t d[32];
//   WipeOnExit wipe_d{d};
class WipeOnExit {
 public:
  WipeOnExit(void* p, size_t n) noexcept : p_(p), n_(n) {}
  template <class T, size_t N>
  explicit WipeOnExit(T (&array)[N]) noexcept : p_(array), n_(sizeof array) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(p_, n_); }

 private:
  void* p_;
  size_t n_;
};

// ---- constant time ---------------------------------------------------------------------------

// Hides a value from the optimiser so mask arithmetic on it is not turned back into a branch.
inline uint64_t value_barrier(uint64_t x) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(x));
#endif
  return x;
}

// All-ones when `bit` is 1, zero when it is 0.
inline uint64_t ct_mask_from_bit(uint64_t bit) noexcept { return 0 - value_barrier(bit); }
// All-ones when x == 0, zero otherwise.
inline uint64_t ct_zero_mask(uint64_t x) noexcept {
  return ct_mask_from_bit((~x & (x - 1)) >> 63);
}
inline uint64_t ct_eq_mask(uint64_t a, uint64_t b) noexcept { return ct_zero_mask(a ^ b); }
// All-ones when a < b (unsigned), zero otherwise.
inline uint64_t ct_lt_mask(uint64_t a, uint64_t b) noexcept {
  // The borrow out of a - b, computed from the top bits.
  return ct_mask_from_bit(((~a & b) | ((~a | b) & (a - b))) >> 63);
}
// mask ? a : b, for a mask that is all-ones or zero.
inline uint64_t ct_select(uint64_t mask, uint64_t a, uint64_t b) noexcept {
  return b ^ (mask & (a ^ b));
}

// True when the two buffers hold the same bytes; the time depends only on n.
inline bool ct_equal(const void* a, const void* b, size_t n) noexcept {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  uint64_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint64_t>(x[i] ^ y[i]);
  return ct_zero_mask(diff) != 0;
}

// ---- multiword arithmetic --------------------------------------------------------------------

// Returns the low half of a*b and stores the high half in `hi`.
inline uint64_t mul128(uint64_t a, uint64_t b, uint64_t& hi) noexcept {
#if defined(VORKA_MUL128_INT128)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b;
  hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#elif defined(VORKA_MUL128_MSVC)
  return _umul128(a, b, &hi);
#else
  const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // Three terms below 2^32 each: the middle column cannot overflow.
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return (mid << 32) | (p00 & 0xFFFFFFFF);
#endif
}

// a + b + carry_in (carry_in is 0 or 1); the carry out (0 or 1) goes to `carry_out`.
inline uint64_t addc(uint64_t a, uint64_t b, uint64_t carry_in, uint64_t& carry_out) noexcept {
#if defined(VORKA_CARRY_X86)
  unsigned long long r;
  carry_out = _addcarry_u64(static_cast<unsigned char>(carry_in), a, b, &r);
  return r;
#elif defined(VORKA_MUL128_INT128)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) + b + carry_in;
  carry_out = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#elif defined(VORKA_MUL128_MSVC)
  unsigned long long r;
  carry_out = _addcarry_u64(static_cast<unsigned char>(carry_in), a, b, &r);
  return r;
#else
  const uint64_t s = a + b;
  const uint64_t c1 = s < a;
  const uint64_t r = s + carry_in;
  carry_out = c1 | (r < s);
  return r;
#endif
}

// a - b - borrow_in (borrow_in is 0 or 1); the borrow out (0 or 1) goes to `borrow_out`.
inline uint64_t subb(uint64_t a, uint64_t b, uint64_t borrow_in, uint64_t& borrow_out) noexcept {
#if defined(VORKA_CARRY_X86)
  unsigned long long r;
  borrow_out = _subborrow_u64(static_cast<unsigned char>(borrow_in), a, b, &r);
  return r;
#elif defined(VORKA_MUL128_INT128)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) - b - borrow_in;
  borrow_out = static_cast<uint64_t>(t >> 64) & 1;
  return static_cast<uint64_t>(t);
#elif defined(VORKA_MUL128_MSVC)
  unsigned long long r;
  borrow_out = _subborrow_u64(static_cast<unsigned char>(borrow_in), a, b, &r);
  return r;
#else
  const uint64_t d = a - b;
  const uint64_t b1 = a < b;
  const uint64_t r = d - borrow_in;
  borrow_out = b1 | (d < borrow_in);
  return r;
#endif
}

// a*b + c + d, which always fits in 128 bits: low half returned, high half in `hi`.
inline uint64_t mul_add2(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t& hi) noexcept {
#if defined(VORKA_MUL128_INT128)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b + c + d;
  hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#else
  uint64_t h, c1, c2;
  uint64_t lo = mul128(a, b, h);
  lo = addc(lo, c, 0, c1);
  lo = addc(lo, d, 0, c2);
  hi = h + c1 + c2;
  return lo;
#endif
}

}  // namespace
}  // namespace vorka::crypto
