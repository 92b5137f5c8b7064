// SM4 with AVX-512 and GFNI: 16 blocks per group of four 512-bit vectors.
#include "crypto/sm4_impl.h"

#ifdef VORKA_SM4_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from a deliberately self-initialised "undefined" vector,
// which -Wuninitialized and -Wmaybe-uninitialized report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "crypto/sm4_gfni.h"
#include "crypto/sm4_kernel.h"

namespace vorka::sm4::detail {
namespace {

// The 512-bit width for sm4_ops.h.
struct Zmm512 {
  using vec = __m512i;
  static constexpr size_t kLanes = 16;

  static VORKA_SM4_INLINE vec load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static VORKA_SM4_INLINE void store(uint8_t* p, vec v) { _mm512_storeu_si512(p, v); }
  static VORKA_SM4_INLINE vec bcast(const uint8_t* p) {
    return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static VORKA_SM4_INLINE vec xor2(vec a, vec b) { return _mm512_xor_si512(a, b); }
  static VORKA_SM4_INLINE vec xor3(vec a, vec b, vec c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0x96);
  }
  static VORKA_SM4_INLINE vec set1(uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }
  static VORKA_SM4_INLINE vec set1_64(uint64_t k) {
    return _mm512_set1_epi64(static_cast<long long>(k));
  }
  static VORKA_SM4_INLINE vec shuffle(vec t, vec idx) { return _mm512_shuffle_epi8(t, idx); }
  static VORKA_SM4_INLINE vec unpacklo32(vec a, vec b) { return _mm512_unpacklo_epi32(a, b); }
  static VORKA_SM4_INLINE vec unpackhi32(vec a, vec b) { return _mm512_unpackhi_epi32(a, b); }
  static VORKA_SM4_INLINE vec unpacklo64(vec a, vec b) { return _mm512_unpacklo_epi64(a, b); }
  static VORKA_SM4_INLINE vec unpackhi64(vec a, vec b) { return _mm512_unpackhi_epi64(a, b); }

  template <int C>
  static VORKA_SM4_INLINE vec affine(vec x, vec m) {
    return _mm512_gf2p8affine_epi64_epi8(x, m, C);
  }
  template <int C>
  static VORKA_SM4_INLINE vec affine_inv(vec x, vec m) {
    return _mm512_gf2p8affineinv_epi64_epi8(x, m, C);
  }

  static VORKA_SM4_INLINE vec last_block(const uint8_t* p) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // [prev block 3, cur blocks 0..2]
  static VORKA_SM4_INLINE vec shift_in(vec cur, vec prev) {
    return _mm512_alignr_epi64(cur, prev, 6);
  }
};

struct Zmm : Ops<Zmm512, GfniSbox> {
  // With a rotate instruction and a three-input XOR, L(b) = b ^ rotl(b, 2) ^ rotl(b, 10) ^
  // rotl(b, 18) ^ rotl(b, 24) as written takes as many instructions as the shuffle form of Ops
  // and leaves a shorter dependency chain (rotate, XOR3, XOR), so it replaces that one here.
  static VORKA_SM4_INLINE vec xor_linear(vec x, vec b) {
    const vec p = _mm512_ternarylogic_epi32(b, _mm512_rol_epi32(b, 2), _mm512_rol_epi32(b, 10),
                                            0x96);
    const vec q = _mm512_ternarylogic_epi32(x, _mm512_rol_epi32(b, 18), _mm512_rol_epi32(b, 24),
                                            0x96);
    return _mm512_xor_si512(p, q);
  }
};

// Groups per batch: enough independent round chains to keep the vector units busy; beyond this
// the extra register spills cost more than the overlap gains (measured).
constexpr int kGroups = 6;

// CBC encryption is a serial chain of single blocks, so what counts there is the latency of a
// round, not throughput. The four words of the block sit in lane 0 of 128-bit vectors, and they are
// kept in the image of the S-box input map, y = A1 * x (byte by byte). A round's S-box input is
// then y1 ^ y2 ^ y3 ^ (A1 * rk + c1), which goes straight into GF2P8AFFINEINVQB, and the round
// output in that image, A1 * L(B) with B = S(t), comes from three affine maps of the same inverse
// run side by side: P = A1 * B, Q = A1 * ((B << 2) & 0xFF), R = A1 * (B >> 6) per byte. Rotating
// a word left by 2 puts in each byte its own bits shifted left by 2 and the top 2 bits of the
// byte below, and L(B) = B ^ rotl(B, 24) ^ rotl(B ^ rotl(B, 8) ^ rotl(B, 16), 2), so
//   A1 * L(B) = P ^ Q ^ rotl(P, 24) ^ rotl(Q, 8) ^ rotl(Q, 16) ^ rotl(R, 8) ^ rotl(R, 16) ^ rotl(R, 24).
// One GFNI step per round instead of two on the critical path.
constexpr uint64_t kSerialP = 0x280F0901760DC1AFull;
constexpr int kSerialPConst = 0xAD;
constexpr uint64_t kSerialQ = 0x2C02B1909FA94018ull;
constexpr int kSerialQConst = 0xDF;
constexpr uint64_t kSerialR = 0x0000B5B5898900B5ull;
constexpr int kSerialRConst = 0xBC;
// A1^-1, to leave the image after the last round.
constexpr uint64_t kGfniInMatrixInverse = 0xB3A4F5863284728Bull;

VORKA_SM4_INLINE __m128i serial_round(__m128i y0, __m128i y1, __m128i y2, __m128i y3, __m128i k) {
  const __m128i mp = _mm_set1_epi64x(static_cast<long long>(kSerialP));
  const __m128i mq = _mm_set1_epi64x(static_cast<long long>(kSerialQ));
  const __m128i mr = _mm_set1_epi64x(static_cast<long long>(kSerialR));
  const __m128i u = _mm_xor_si128(_mm_ternarylogic_epi32(y1, y2, k, 0x96), y3);
  const __m128i p = _mm_gf2p8affineinv_epi64_epi8(u, mp, kSerialPConst);
  const __m128i q = _mm_gf2p8affineinv_epi64_epi8(u, mq, kSerialQConst);
  const __m128i r = _mm_gf2p8affineinv_epi64_epi8(u, mr, kSerialRConst);
  const __m128i a = _mm_ternarylogic_epi32(y0, p, q, 0x96);
  const __m128i b = _mm_ternarylogic_epi32(_mm_rol_epi32(p, 24), _mm_rol_epi32(q, 8),
                                           _mm_rol_epi32(q, 16), 0x96);
  const __m128i c = _mm_ternarylogic_epi32(_mm_rol_epi32(r, 8), _mm_rol_epi32(r, 16),
                                           _mm_rol_epi32(r, 24), 0x96);
  return _mm_ternarylogic_epi32(a, b, c, 0x96);
}

}  // namespace

void ecb_gfni_avx512(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                     size_t nblocks) noexcept {
  ecb_run<Zmm, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_gfni_avx512(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                             uint8_t* out, size_t nblocks) noexcept {
  cbc_decrypt_run<Zmm, kGroups>(rk, Zmm::last_block(iv), in, out, nblocks);
}

void cbc_encrypt_gfni_avx512(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                             uint8_t* out, size_t nblocks) noexcept {
  const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i to_image = _mm_set1_epi64x(static_cast<long long>(kGfniInMatrix));
  const __m128i from_image = _mm_set1_epi64x(static_cast<long long>(kGfniInMatrixInverse));
  // Round keys in the image, with the S-box input constant folded in: A1 * rk + c1.
  alignas(16) uint32_t k[32];
  for (int i = 0; i < 32; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + i));
    _mm_store_si128(reinterpret_cast<__m128i*>(k + i),
                    _mm_gf2p8affine_epi64_epi8(v, to_image, kGfniInConst));
  }
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (; nblocks; --nblocks, in += 16, out += 16) {
    const __m128i x = _mm_shuffle_epi8(
        _mm_xor_si128(chain, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))), bswap);
    const __m128i y = _mm_gf2p8affine_epi64_epi8(x, to_image, 0);
    __m128i y0 = y, y1 = _mm_srli_si128(y, 4), y2 = _mm_srli_si128(y, 8),
            y3 = _mm_srli_si128(y, 12);
    for (int r = 0; r < 32; r += 4) {
      y0 = serial_round(y0, y1, y2, y3, _mm_cvtsi32_si128(static_cast<int>(k[r])));
      y1 = serial_round(y1, y2, y3, y0, _mm_cvtsi32_si128(static_cast<int>(k[r + 1])));
      y2 = serial_round(y2, y3, y0, y1, _mm_cvtsi32_si128(static_cast<int>(k[r + 2])));
      y3 = serial_round(y3, y0, y1, y2, _mm_cvtsi32_si128(static_cast<int>(k[r + 3])));
    }
    const __m128i words =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(y3, y2), _mm_unpacklo_epi32(y1, y0));
    chain = _mm_shuffle_epi8(_mm_gf2p8affine_epi64_epi8(words, from_image, 0), bswap);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chain);
  }
}

}  // namespace vorka::sm4::detail
#endif
