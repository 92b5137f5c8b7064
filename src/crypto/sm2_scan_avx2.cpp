// The fixed-base row scan on 256-bit vectors: an entry is two loads, kept under a mask from a
// 64-bit lane comparison of a running index with mag. Reached only after sm2_scan.cpp has seen
// AVX2 on the CPU.
#include "crypto/sm2_scan.h"

#if defined(VORKA_SM2_SCAN_X86)
#include <immintrin.h>

namespace vorka::sm2::detail {

void scan_avx2(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  static_assert(sizeof(Affine) == 64);
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  const __m256i want = _mm256_set1_epi64x(static_cast<long long>(mag));
  const __m256i one = _mm256_set1_epi64x(1);
  __m256i index = one;
  for (int j = 0; j < count; ++j) {
    const __m256i m = _mm256_cmpeq_epi64(index, want);
    const auto* src = reinterpret_cast<const __m256i*>(&row[j]);
    lo = _mm256_or_si256(lo, _mm256_and_si256(m, _mm256_loadu_si256(src)));
    hi = _mm256_or_si256(hi, _mm256_and_si256(m, _mm256_loadu_si256(src + 1)));
    index = _mm256_add_epi64(index, one);
  }
  auto* dst = reinterpret_cast<__m256i*>(&r);
  _mm256_storeu_si256(dst, lo);
  _mm256_storeu_si256(dst + 1, hi);
}

}  // namespace vorka::sm2::detail
#endif
