// The fixed-base row scan on 512-bit vectors: an entry is one load, merged under the mask
// register of a comparison of a running index with mag. The load itself is never masked (a masked
// load may skip memory, which would show in the cache), only the merge. Two accumulators, for
// even and odd entries, halve the chain of dependent merges. Reached only after sm2_scan.cpp has
// seen AVX-512F on the CPU.
#include "crypto/sm2/sm2_scan.h"

#if defined(VORKA_SM2_SCAN_X86)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from a deliberately self-initialised "undefined" vector,
// which -Wuninitialized and -Wmaybe-uninitialized report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace vorka::sm2::detail {

void scan_avx512(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  static_assert(sizeof(Affine) == 64);
  __m512i even = _mm512_setzero_si512(), odd = _mm512_setzero_si512();
  const __m512i want = _mm512_set1_epi64(static_cast<long long>(mag));
  const __m512i two = _mm512_set1_epi64(2);
  __m512i index_even = _mm512_set1_epi64(1), index_odd = _mm512_set1_epi64(2);  // j + 1
  int j = 0;
  for (; j + 1 < count; j += 2) {
    const __m512i a = _mm512_loadu_si512(&row[j]);
    const __m512i b = _mm512_loadu_si512(&row[j + 1]);
    even = _mm512_mask_mov_epi64(even, _mm512_cmpeq_epi64_mask(index_even, want), a);
    odd = _mm512_mask_mov_epi64(odd, _mm512_cmpeq_epi64_mask(index_odd, want), b);
    index_even = _mm512_add_epi64(index_even, two);
    index_odd = _mm512_add_epi64(index_odd, two);
  }
  if (j < count) {  // the last entry of an odd count (count is public)
    const __m512i a = _mm512_loadu_si512(&row[j]);
    even = _mm512_mask_mov_epi64(even, _mm512_cmpeq_epi64_mask(index_even, want), a);
  }
  _mm512_storeu_si512(&r, _mm512_or_si512(even, odd));
}

}  // namespace vorka::sm2::detail
#endif
