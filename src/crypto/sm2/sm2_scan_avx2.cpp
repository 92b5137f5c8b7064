// The fixed-base row scan on 256-bit vectors: an entry is two loads, kept under a mask from a
// 64-bit lane comparison of a running index with mag. Even and odd entries go to separate
// accumulators, which halves the chain of dependent merges. Reached only after sm2_scan.cpp has
// seen AVX2 on the CPU.
#include "crypto/sm2/sm2_scan.h"

#if defined(VORKA_SM2_SCAN_X86)
#include <immintrin.h>

namespace vorka::sm2::detail {
namespace {

inline void merge(__m256i& lo, __m256i& hi, const Affine& entry, __m256i index, __m256i want) noexcept {
  const __m256i m = _mm256_cmpeq_epi64(index, want);
  const auto* src = reinterpret_cast<const __m256i*>(&entry);
  lo = _mm256_or_si256(lo, _mm256_and_si256(m, _mm256_loadu_si256(src)));
  hi = _mm256_or_si256(hi, _mm256_and_si256(m, _mm256_loadu_si256(src + 1)));
}

}  // namespace

void scan_avx2(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  static_assert(sizeof(Affine) == 64);
  __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0;
  const __m256i want = _mm256_set1_epi64x(static_cast<long long>(mag));
  const __m256i two = _mm256_set1_epi64x(2);
  __m256i index_even = _mm256_set1_epi64x(1), index_odd = two;  // j + 1
  int j = 0;
  for (; j + 1 < count; j += 2) {
    merge(lo0, hi0, row[j], index_even, want);
    merge(lo1, hi1, row[j + 1], index_odd, want);
    index_even = _mm256_add_epi64(index_even, two);
    index_odd = _mm256_add_epi64(index_odd, two);
  }
  if (j < count) merge(lo0, hi0, row[j], index_even, want);  // the last of an odd count (public)
  auto* dst = reinterpret_cast<__m256i*>(&r);
  _mm256_storeu_si256(dst, _mm256_or_si256(lo0, lo1));
  _mm256_storeu_si256(dst + 1, _mm256_or_si256(hi0, hi1));
}

}  // namespace vorka::sm2::detail
#endif
