// SM4 with AVX-512 and GFNI: 16 blocks per group of four 512-bit vectors.
#include "crypto/sm4/sm4_impl.h"

#ifdef VORKA_SM4_X86
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from a deliberately self-initialised "undefined" vector,
// which -Wuninitialized and -Wmaybe-uninitialized report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "crypto/sm4/sm4_gfni.h"
#include "crypto/sm4/sm4_gfni_serial.h"
#include "crypto/sm4/sm4_kernel.h"
#include "crypto/sm4/sm4_serial.h"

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

// The serial policy for sm4_serial.h: GF2P8AFFINEINVQB gives X0, X1, X2 straight from the S-box
// input, VPROLD rotates, and two three-input XORs finish each of the two results:
// y ^ X0 ^ (rotl(X1, 8) ^ rotl(X1, 16) ^ rotl(X2, 24)) and v ^ X0 ^ (the same).
struct GfniSerial512 : GfniSerialMaps {
  static VORKA_SM4_INLINE __m128i round(__m128i u, __m128i v, __m128i& y) {
    __m128i x0, x1, x2;
    parts(u, x0, x1, x2);
    const __m128i r = _mm_ternarylogic_epi32(_mm_rol_epi32(x1, 8), _mm_rol_epi32(x1, 16),
                                             _mm_rol_epi32(x2, 24), 0x96);
    y = _mm_ternarylogic_epi32(y, x0, r, 0x96);
    return _mm_ternarylogic_epi32(v, x0, r, 0x96);
  }
};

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
  serial_cbc<GfniSerial512>(rk, iv, in, out, nblocks);
}

}  // namespace vorka::sm4::detail
#endif
