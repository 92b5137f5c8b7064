// SM4 with AES-NI and SSSE3: 4 blocks per group of four 128-bit vectors.
#include "crypto/sm4_impl.h"

#ifdef VORKA_SM4_X86
#include <immintrin.h>

#include "crypto/sm4_aesni.h"
#include "crypto/sm4_kernel.h"

namespace vorka::sm4::detail {
namespace {

VORKA_SM4_INLINE __m128i c128(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

struct Xmm {
  using vec = __m128i;
  static constexpr size_t kLanes = 4;

  static VORKA_SM4_INLINE vec load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static VORKA_SM4_INLINE void store(uint8_t* p, vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static VORKA_SM4_INLINE vec xor2(vec a, vec b) { return _mm_xor_si128(a, b); }
  static VORKA_SM4_INLINE vec xor3(vec a, vec b, vec c) { return xor2(xor2(a, b), c); }
  static VORKA_SM4_INLINE vec set1(uint32_t k) { return _mm_set1_epi32(static_cast<int>(k)); }

  static VORKA_SM4_INLINE vec nibble_map(vec x, vec lo, vec hi) {
    const vec m = _mm_set1_epi8(0x0F);
    return xor2(_mm_shuffle_epi8(lo, _mm_and_si128(x, m)),
                _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), m)));
  }
  static VORKA_SM4_INLINE vec sbox(vec x) {
    vec y = nibble_map(x, c128(kAesInLo), c128(kAesInHi));
    y = _mm_aesenclast_si128(_mm_shuffle_epi8(y, c128(kAesInvShiftRows)), _mm_setzero_si128());
    return nibble_map(y, c128(kAesOutLo), c128(kAesOutHi));
  }
  // L(b) = b ^ rotl(b, 24) ^ rotl(b ^ rotl(b, 8) ^ rotl(b, 16), 2): three byte shuffles and one
  // shifted rotate instead of four shifted rotates.
  static VORKA_SM4_INLINE vec xor_linear(vec x, vec b) {
    const vec a = xor3(b, _mm_shuffle_epi8(b, c128(kShufRotl8)),
                       _mm_shuffle_epi8(b, c128(kShufRotl16)));
    const vec r = _mm_or_si128(_mm_slli_epi32(a, 2), _mm_srli_epi32(a, 30));
    return xor3(xor2(x, b), _mm_shuffle_epi8(b, c128(kShufRotl24)), r);
  }

  static VORKA_SM4_INLINE void transpose(vec& a, vec& b, vec& c, vec& d) {
    const vec bswap = c128(kShufBswap32);
    a = _mm_shuffle_epi8(a, bswap);
    b = _mm_shuffle_epi8(b, bswap);
    c = _mm_shuffle_epi8(c, bswap);
    d = _mm_shuffle_epi8(d, bswap);
    const vec t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const vec t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
  }

  static VORKA_SM4_INLINE vec last_block(const uint8_t* p) { return load(p); }
  static VORKA_SM4_INLINE vec shift_in(vec, vec prev) { return prev; }
};

// Groups per batch: enough independent round chains to keep the vector units busy; beyond this
// the extra register spills cost more than the overlap gains (measured).
constexpr int kGroups = 4;

}  // namespace

void ecb_aesni(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks) noexcept {
  ecb_run<Xmm, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_aesni(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                       uint8_t* out, size_t nblocks) noexcept {
  cbc_decrypt_run<Xmm, kGroups>(rk, Xmm::last_block(iv), in, out, nblocks);
}

}  // namespace vorka::sm4::detail
#endif
