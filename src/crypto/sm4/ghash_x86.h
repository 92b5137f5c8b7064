// GHASH arithmetic on 128-bit x86 vectors (PCLMULQDQ, SSSE3), shared by the x86 paths. Included
// only by files compiled with at least those instructions enabled; internal linkage keeps each
// file's copy (built with its own flags) to itself.
//
// An element is the 128-bit integer of its block read big-endian, so the coefficient of x^i
// sits at bit 127 - i ("reflected"). The carry-less product of two reflected elements is the
// reflected 255-bit product one bit short: shifted left by one it holds x^k at bit 255 - k.
// Reducing by x^128 = x^7 + x^2 + x + 1 then moves the low half (x^128 .. x^255) up by 128 bits
// times 1 + x + x^2 + x^7, which for reflected values is a XOR of right shifts by 0, 1, 2 and 7;
// the bits the shifts push below the half (degrees 128..134) are folded in once more first.
// Products are summed unreduced over many blocks and reduced once.
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/sm4/ghash.h"

namespace vorka::ghash::detail {
namespace {

inline __m128i xor2(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

// The block's bytes reversed: the block read big-endian.
inline __m128i reflect(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}
inline __m128i load_block(const uint8_t* p) {
  return reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void store_block(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), reflect(v));
}
inline __m128i load_power(const Key& key, size_t i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.pow[i]));
}

// An unreduced sum of products: low, middle (the two cross terms) and high 128-bit parts.
struct Wide {
  __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
};

inline void mul_add(Wide& w, __m128i a, __m128i b) {
  w.lo = xor2(w.lo, _mm_clmulepi64_si128(a, b, 0x00));
  w.hi = xor2(w.hi, _mm_clmulepi64_si128(a, b, 0x11));
  w.mid = xor2(w.mid, xor2(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
}

// A 128-bit right shift by k (1..63) of the whole register.
template <int K>
inline __m128i shr128(__m128i m) {
  return _mm_or_si128(_mm_srli_epi64(m, K), _mm_slli_epi64(_mm_srli_si128(m, 8), 64 - K));
}

inline __m128i reduce(__m128i lo, __m128i mid, __m128i hi) {
  lo = xor2(lo, _mm_slli_si128(mid, 8));
  hi = xor2(hi, _mm_srli_si128(mid, 8));
  // [hi:lo] <<= 1
  const __m128i lo_carry = _mm_srli_epi64(lo, 63), hi_carry = _mm_srli_epi64(hi, 63);
  lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(lo_carry, 8));
  hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(hi_carry, 8)),
                    _mm_srli_si128(lo_carry, 8));
  // The bits of the low 64 bits that the shifts below push out of the half, folded back in.
  const __m128i spill =
      xor2(xor2(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)), _mm_slli_epi64(lo, 57));
  const __m128i m = xor2(lo, _mm_slli_si128(spill, 8));
  return xor2(xor2(hi, m), xor2(xor2(shr128<1>(m), shr128<2>(m)), shr128<7>(m)));
}
inline __m128i reduce(const Wide& w) { return reduce(w.lo, w.mid, w.hi); }

// The blocks, up to kPowers per reduction, one 128-bit multiplication each.
inline __m128i update_128(const Key& key, __m128i acc, const uint8_t* p, size_t n) {
  while (n) {
    const size_t m = n < kPowers ? n : kPowers;
    const size_t first = kPowers - m;
    Wide w;
    mul_add(w, xor2(acc, load_block(p)), load_power(key, first));
    for (size_t j = 1; j < m; ++j) mul_add(w, load_block(p + 16 * j), load_power(key, first + j));
    acc = reduce(w);
    p += 16 * m, n -= m;
  }
  return acc;
}

}  // namespace
}  // namespace vorka::ghash::detail
