// GHASH with VPCLMULQDQ on 512-bit vectors: sixteen blocks per reduction, four per instruction.
#include "crypto/sm4/ghash_impl.h"

#ifdef VORKA_GHASH_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 intrinsics start from a deliberately self-initialised "undefined" vector.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "crypto/sm4/ghash_x86.h"

namespace vorka::ghash::detail {
namespace {

// a ^ b ^ c in one instruction.
inline __m512i x3(__m512i a, __m512i b, __m512i c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
inline __m128i fold(__m512i v) {
  // The four 128-bit lanes are XORed together in two halvings (512 to 256, then 256 to 128), so
  // that one reduction covers all sixteen products.
  const __m256i half =
      _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  return xor2(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

}  // namespace

void update_vpclmul_avx512(const Key& key, uint8_t acc_bytes[16], const uint8_t* p,
                           size_t n) noexcept {
  const __m512i swap = _mm512_broadcast_i32x4(
      _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  __m512i h[4];
  // h[i] holds pow[4i] to pow[4i+3], which are H^(16-4i) down to H^(13-4i). The lane of each block
  // therefore meets that block's power: block 0 gets H^16, and block 15 gets H^1.
  for (int i = 0; i < 4; ++i) h[i] = _mm512_loadu_si512(key.pow[4 * i]);
  __m128i acc = load_block(acc_bytes);
  for (; n >= kPowers; n -= kPowers, p += 16 * kPowers) {
    __m512i d[4];
    for (int i = 0; i < 4; ++i) d[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(p + 64 * i), swap);
    // The accumulator goes into lane 0 of the first vector, the first block of the run, so it is
    // multiplied by H^16.
    d[0] = _mm512_xor_si512(d[0], _mm512_inserti32x4(_mm512_setzero_si512(), acc, 0));
    // The first vector's products start the sums directly, which saves zeroing them and one XOR
    // each.
    __m512i lo = _mm512_clmulepi64_epi128(d[0], h[0], 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(d[0], h[0], 0x11);
    __m512i mid = _mm512_xor_si512(_mm512_clmulepi64_epi128(d[0], h[0], 0x01),
                                   _mm512_clmulepi64_epi128(d[0], h[0], 0x10));
    for (int i = 1; i < 4; ++i) {
      lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(d[i], h[i], 0x00));
      hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(d[i], h[i], 0x11));
      // The x3 helper folds both cross products into mid in one instruction.
      mid = x3(mid, _mm512_clmulepi64_epi128(d[i], h[i], 0x01),
               _mm512_clmulepi64_epi128(d[i], h[i], 0x10));
    }
    acc = reduce(fold(lo), fold(mid), fold(hi));
  }
  // Any tail of fewer than 16 blocks is hashed by the 128-bit routine, continuing from acc.
  store_block(acc_bytes, update_128(key, acc, p, n));
}

}  // namespace vorka::ghash::detail
#endif
