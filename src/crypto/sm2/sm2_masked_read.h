// Masked reads of one entry of a small table: all `count` entries are loaded and combined under a
// mask that keeps only entry mag - 1 (nothing, i.e. all zeros, when mag is 0), so neither a branch
// nor an address depends on mag (secret, at most 64). The fixed-base rows (sm2_scan.h) and the
// per-call table of mul_point (sm2_point.cpp) read through these.
#pragma once
#include <cstdint>
#include <cstring>

#include "crypto/common.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace vorka::sm2::detail {

template <class T>
inline void masked_read_portable(T& r, const T* table, int count, uint64_t mag) noexcept {
  static_assert(sizeof(T) % 8 == 0);
  constexpr int kLimbs = sizeof(T) / 8;
  uint64_t acc[kLimbs] = {};
  for (int j = 0; j < count; ++j) {
    const uint64_t m = crypto::ct_eq_mask(mag, static_cast<uint64_t>(j + 1));
    uint64_t limbs[kLimbs];
    std::memcpy(limbs, &table[j], sizeof(T));
    for (int w = 0; w < kLimbs; ++w) acc[w] |= limbs[w] & m;
  }
  std::memcpy(&r, acc, sizeof(T));
}

#if defined(__x86_64__) || defined(_M_X64)
// SSE2 (part of every x86-64): two limbs per instruction; the mask comes from comparing a running
// index with mag in 32-bit lanes (mag <= 64, so the low lane decides and all four agree).
template <class T>
inline void masked_read_sse2(T& r, const T* table, int count, uint64_t mag) noexcept {
  static_assert(sizeof(T) % 16 == 0);
  constexpr int kVecs = sizeof(T) / 16;
  __m128i acc[kVecs];
  for (int w = 0; w < kVecs; ++w) acc[w] = _mm_setzero_si128();
  const __m128i want = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(mag)));
  const __m128i one = _mm_set1_epi32(1);
  __m128i index = one;
  for (int j = 0; j < count; ++j) {
    const __m128i m = _mm_cmpeq_epi32(index, want);
    const auto* src = reinterpret_cast<const __m128i*>(&table[j]);
    for (int w = 0; w < kVecs; ++w) acc[w] = _mm_or_si128(acc[w], _mm_and_si128(m, _mm_loadu_si128(src + w)));
    index = _mm_add_epi32(index, one);
  }
  auto* dst = reinterpret_cast<__m128i*>(&r);
  for (int w = 0; w < kVecs; ++w) _mm_storeu_si128(dst + w, acc[w]);
}
#endif

}  // namespace vorka::sm2::detail
