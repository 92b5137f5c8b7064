// The fixed-base row scan on 512-bit vectors: an entry is one load, merged under the mask
// register of a comparison of its number (j + 1) with mag. The load itself is never masked (a masked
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

namespace {
// Entry j is wanted when mag = j + 1. Comparing with these numbers, broadcast from memory, costs
// no instruction to step a running index: the scan is bound by its vector instructions, not by
// the cache, so every one saved counts.
struct alignas(64) EntryNumbers {
  uint64_t n[64];
  constexpr EntryNumbers() noexcept : n{} {
    for (int j = 0; j < 64; ++j) n[j] = static_cast<uint64_t>(j + 1);
  }
};
constexpr EntryNumbers kEntryNumbers;
}  // namespace

// Hides a loaded vector from the optimiser, which would otherwise fold the load into the masked
// merge that follows and emit a masked load.
#if defined(__GNUC__)
#define VORKA_SM2_UNMASKED(v) __asm__("" : "+v"(v))
#else
#define VORKA_SM2_UNMASKED(v) ((void)0)
#endif

void scan_avx512(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  static_assert(sizeof(Affine) == 64);
  __m512i even = _mm512_setzero_si512(), odd = _mm512_setzero_si512();
  const __m512i want = _mm512_set1_epi64(static_cast<long long>(mag));
  const uint64_t* numbers = kEntryNumbers.n;
  int j = 0;
  for (; j + 1 < count; j += 2) {
    __m512i a = _mm512_loadu_si512(&row[j]);
    __m512i b = _mm512_loadu_si512(&row[j + 1]);
    VORKA_SM2_UNMASKED(a);
    VORKA_SM2_UNMASKED(b);
    const __mmask8 ma = _mm512_cmpeq_epi64_mask(want, _mm512_set1_epi64(static_cast<long long>(numbers[j])));
    const __mmask8 mb = _mm512_cmpeq_epi64_mask(want, _mm512_set1_epi64(static_cast<long long>(numbers[j + 1])));
    even = _mm512_mask_mov_epi64(even, ma, a);
    odd = _mm512_mask_mov_epi64(odd, mb, b);
  }
  if (j < count) {  // the last entry of an odd count (count is public)
    __m512i a = _mm512_loadu_si512(&row[j]);
    VORKA_SM2_UNMASKED(a);
    even = _mm512_mask_mov_epi64(even, _mm512_cmpeq_epi64_mask(want, _mm512_set1_epi64(static_cast<long long>(numbers[j]))), a);
  }
  _mm512_storeu_si512(&r, _mm512_or_si512(even, odd));
}

#undef VORKA_SM2_UNMASKED

}  // namespace vorka::sm2::detail
#endif
