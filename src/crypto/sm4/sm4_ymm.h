// Private to the two AVX2 SM4 sources (sm4_aesni_avx2.cpp, sm4_gfni_avx2.cpp): the 256-bit width
// for sm4_ops.h. The S-box instructions of both are here; aesenclast_zero needs VAES and
// affine/affine_inv need GFNI, and each file uses only those its flags allow. Being inline with
// internal linkage, the others are never compiled into a file that does not use them.
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/sm4/sm4_ops.h"

namespace vorka::sm4::detail {
namespace {

struct Ymm256 {
  using vec = __m256i;
  static constexpr size_t kLanes = 8;

  static VORKA_SM4_INLINE vec load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static VORKA_SM4_INLINE void store(uint8_t* p, vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static VORKA_SM4_INLINE vec bcast(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static VORKA_SM4_INLINE vec xor2(vec a, vec b) { return _mm256_xor_si256(a, b); }
  static VORKA_SM4_INLINE vec xor3(vec a, vec b, vec c) { return xor2(xor2(a, b), c); }
  static VORKA_SM4_INLINE vec and2(vec a, vec b) { return _mm256_and_si256(a, b); }
  static VORKA_SM4_INLINE vec set1(uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }
  static VORKA_SM4_INLINE vec set1_8(char k) { return _mm256_set1_epi8(k); }
  static VORKA_SM4_INLINE vec set1_64(uint64_t k) {
    return _mm256_set1_epi64x(static_cast<long long>(k));
  }
  static VORKA_SM4_INLINE vec shuffle(vec t, vec idx) { return _mm256_shuffle_epi8(t, idx); }
  template <int N>
  static VORKA_SM4_INLINE vec srli16(vec x) { return _mm256_srli_epi16(x, N); }
  template <int N>
  static VORKA_SM4_INLINE vec rotl32(vec x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
  }
  static VORKA_SM4_INLINE vec unpacklo32(vec a, vec b) { return _mm256_unpacklo_epi32(a, b); }
  static VORKA_SM4_INLINE vec unpackhi32(vec a, vec b) { return _mm256_unpackhi_epi32(a, b); }
  static VORKA_SM4_INLINE vec unpacklo64(vec a, vec b) { return _mm256_unpacklo_epi64(a, b); }
  static VORKA_SM4_INLINE vec unpackhi64(vec a, vec b) { return _mm256_unpackhi_epi64(a, b); }

  static VORKA_SM4_INLINE vec aesenclast_zero(vec x) {
    return _mm256_aesenclast_epi128(x, _mm256_setzero_si256());
  }
  template <int C>
  static VORKA_SM4_INLINE vec affine(vec x, vec m) {
    return _mm256_gf2p8affine_epi64_epi8(x, m, C);
  }
  template <int C>
  static VORKA_SM4_INLINE vec affine_inv(vec x, vec m) {
    return _mm256_gf2p8affineinv_epi64_epi8(x, m, C);
  }

  static VORKA_SM4_INLINE vec last_block(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // [prev block 1, cur block 0]
  static VORKA_SM4_INLINE vec shift_in(vec cur, vec prev) {
    return _mm256_permute2x128_si256(prev, cur, 0x21);
  }
};

}  // namespace
}  // namespace vorka::sm4::detail
