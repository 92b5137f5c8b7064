// SM4 with AVX2 and GFNI: 8 blocks per group of four 256-bit vectors.
#include "crypto/sm4_impl.h"

#ifdef VORKA_SM4_X86
#include <immintrin.h>

#include "crypto/sm4_gfni.h"
#include "crypto/sm4_kernel.h"

namespace vorka::sm4::detail {
namespace {

// Broadcasts the 16 bytes into both 128-bit halves, because byte shuffles act within each half and
// so need the table in each one.
VORKA_SM4_INLINE __m256i c256(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

// Width policy for the shared kernel. It supplies its own S-box and linear layer instead of
// deriving from Ops. Each vector holds one 32-bit word of each of 8 blocks.
struct Ymm {
  using vec = __m256i;
  static constexpr size_t kLanes = 8;

  static VORKA_SM4_INLINE vec load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static VORKA_SM4_INLINE void store(uint8_t* p, vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static VORKA_SM4_INLINE vec xor2(vec a, vec b) { return _mm256_xor_si256(a, b); }
  static VORKA_SM4_INLINE vec xor3(vec a, vec b, vec c) { return xor2(xor2(a, b), c); }
  static VORKA_SM4_INLINE vec set1(uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }

  // Two GFNI steps per byte: input affine map, then inversion with the output affine map.
  static VORKA_SM4_INLINE vec sbox(vec x) {
    const vec in = _mm256_set1_epi64x(static_cast<long long>(kGfniInMatrix));
    const vec out = _mm256_set1_epi64x(static_cast<long long>(kGfniOutMatrix));
    return _mm256_gf2p8affineinv_epi64_epi8(_mm256_gf2p8affine_epi64_epi8(x, in, kGfniInConst),
                                             out, kGfniOutConst);
  }
  // L(b) = b ^ rotl(b, 24) ^ rotl(b ^ rotl(b, 8) ^ rotl(b, 16), 2).
  static VORKA_SM4_INLINE vec xor_linear(vec x, vec b) {
    // Returns x ^ L(b); a = b ^ rotl(b, 8) ^ rotl(b, 16), with the byte-multiple rotations done as
    // byte shuffles.
    const vec a = xor3(b, _mm256_shuffle_epi8(b, c256(kShufRotl8)),
                       _mm256_shuffle_epi8(b, c256(kShufRotl16)));
    // AVX2 has no 32-bit rotate, so rotl(a, 2) is built as (a << 2) | (a >> 30).
    const vec r = _mm256_or_si256(_mm256_slli_epi32(a, 2), _mm256_srli_epi32(a, 30));
    return xor3(xor2(x, b), _mm256_shuffle_epi8(b, c256(kShufRotl24)), r);
  }

  // Byte-swaps each word, then transposes 4x4 words within each half: if a's half holds a0..a3, a
  // becomes a0 b0 c0 d0 and d becomes a3 b3 c3 d3. Both steps undo themselves, so a second call
  // restores the input.
  static VORKA_SM4_INLINE void transpose(vec& a, vec& b, vec& c, vec& d) {
    const vec bswap = c256(kShufBswap32);
    a = _mm256_shuffle_epi8(a, bswap);
    b = _mm256_shuffle_epi8(b, bswap);
    c = _mm256_shuffle_epi8(c, bswap);
    d = _mm256_shuffle_epi8(d, bswap);
    const vec t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    const vec t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
  }

  // The IV lands in the block 1 position, which is what shift_in takes from prev.
  static VORKA_SM4_INLINE vec last_block(const uint8_t* p) { return c256(p); }
  // [prev block 1, cur block 0]
  static VORKA_SM4_INLINE vec shift_in(vec cur, vec prev) {
    // Control 0x21 takes prev's high half and cur's low half, giving each block of cur the block
    // just before it.
    return _mm256_permute2x128_si256(prev, cur, 0x21);
  }
};

// Groups per batch: enough independent round chains to keep the vector units busy; beyond this
// the extra register spills cost more than the overlap gains (measured).
constexpr int kGroups = 6;

}  // namespace

void ecb_gfni_avx2(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                    size_t nblocks) noexcept {
  // With kGroups = 6, up to 48 blocks per batch.
  ecb_run<Ymm, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_gfni_avx2(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                            uint8_t* out, size_t nblocks) noexcept {
  cbc_decrypt_run<Ymm, kGroups>(rk, Ymm::last_block(iv), in, out, nblocks);
}

}  // namespace vorka::sm4::detail
#endif
