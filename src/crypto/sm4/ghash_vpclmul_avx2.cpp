// GHASH with VPCLMULQDQ on 256-bit vectors: sixteen blocks per reduction, two per instruction.
#include "crypto/sm4/ghash_impl.h"

#ifdef VORKA_GHASH_X86
#include "crypto/sm4/ghash_x86.h"

namespace vorka::ghash::detail {
namespace {

inline __m256i x2(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
// Sums the two 128-bit lanes into one. Each lane holds its own share of the products, and XOR is
// linear, so one reduction of the sum gives the same result as reducing each lane.
inline __m128i fold(__m256i v) {
  return xor2(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

}  // namespace

void update_vpclmul_avx2(const Key& key, uint8_t acc_bytes[16], const uint8_t* p,
                         size_t n) noexcept {
  // Reverses the bytes of each 16-byte lane, so each block becomes the big-endian integer that the
  // key powers use.
  const __m256i swap = _mm256_broadcastsi128_si256(
      _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  // h[i] holds pow[2i] and pow[2i+1], which are H^(16-2i) and H^(15-2i). Block j of each 16-block
  // run is therefore multiplied by H^(16-j).
  __m256i h[8];
  for (int i = 0; i < 8; ++i)
    h[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key.pow[2 * i]));
  __m128i acc = load_block(acc_bytes);
  for (; n >= kPowers; n -= kPowers, p += 16 * kPowers) {
    __m256i lo = _mm256_setzero_si256(), mid = lo, hi = lo;
    for (int i = 0; i < 8; ++i) {
      __m256i d = _mm256_shuffle_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i)), swap);
      // The accumulator joins the first block only, in lane 0, so it is multiplied by H^16 along
      // with that block.
      if (i == 0) d = x2(d, _mm256_inserti128_si256(_mm256_setzero_si256(), acc, 0));
      lo = x2(lo, _mm256_clmulepi64_epi128(d, h[i], 0x00));
      hi = x2(hi, _mm256_clmulepi64_epi128(d, h[i], 0x11));
      // The two cross products (0x01 and 0x10) make up the middle term, so each block costs four
      // multiplications.
      mid = x2(mid, x2(_mm256_clmulepi64_epi128(d, h[i], 0x01),
                       _mm256_clmulepi64_epi128(d, h[i], 0x10)));
    }
    acc = reduce(fold(lo), fold(mid), fold(hi));
  }
  // Fewer than 16 blocks remain, either from the start or as a tail, and go to update_128. For
  // example, n = 37 gives two 16-block rounds, then 5 blocks here.
  store_block(acc_bytes, update_128(key, acc, p, n));
}

}  // namespace vorka::ghash::detail
#endif
