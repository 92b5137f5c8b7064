// SM4 with AVX2 and GFNI: 8 blocks per group of four 256-bit vectors.
#include "crypto/sm4/sm4_impl.h"

#ifdef VORKA_SM4_X86
#include "crypto/sm4/sm4_gfni.h"
#include "crypto/sm4/sm4_gfni_serial.h"
#include "crypto/sm4/sm4_kernel.h"
#include "crypto/sm4/sm4_serial.h"
#include "crypto/sm4/sm4_ymm.h"

namespace vorka::sm4::detail {
namespace {

using Ymm = Ops<Ymm256, GfniSbox>;

// Groups per batch: enough independent round chains to keep the vector units busy; beyond this
// the extra register spills cost more than the overlap gains (measured).
constexpr int kGroups = 6;

// The serial policy for sm4_serial.h: GF2P8AFFINEINVQB gives X0, X1, X2 straight from the S-box
// input, byte shuffles rotate. The five-term XORs are grouped so that two XORs follow the
// rotations: (v ^ X0 ^ rotl(X2, 24)) ^ (rotl(X1, 8) ^ rotl(X1, 16)).
struct GfniSerial256 : GfniSerialMaps {
  static VORKA_SM4_INLINE __m128i shuf(__m128i x, const uint8_t* idx) {
    return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(idx)));
  }
  static VORKA_SM4_INLINE __m128i round(__m128i u, __m128i v, __m128i& y) {
    __m128i x0, x1, x2;
    parts(u, x0, x1, x2);
    const __m128i r24 = shuf(x2, kShufRotl24);
    const __m128i r = pin(_mm_xor_si128(shuf(x1, kShufRotl8), shuf(x1, kShufRotl16)));
    y = _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(y, x0), r24), r);
    return _mm_xor_si128(pin(_mm_xor_si128(pin(_mm_xor_si128(v, x0)), r24)), r);
  }
};

}  // namespace

void ecb_gfni_avx2(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                   size_t nblocks) noexcept {
  ecb_run<Ymm, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_gfni_avx2(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                           uint8_t* out, size_t nblocks) noexcept {
  cbc_decrypt_run<Ymm, kGroups>(rk, Ymm::last_block(iv), in, out, nblocks);
}

void cbc_encrypt_gfni_avx2(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                           uint8_t* out, size_t nblocks) noexcept {
  serial_cbc<GfniSerial256>(rk, iv, in, out, nblocks);
}

uint32_t sub_word_gfni_avx2(uint32_t a) noexcept {
  const __m128i x = _mm_gf2p8affine_epi64_epi8(
      _mm_cvtsi32_si128(static_cast<int>(a)),
      _mm_set1_epi64x(static_cast<long long>(kGfniInMatrix)), kGfniInConst);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_gf2p8affineinv_epi64_epi8(
      x, _mm_set1_epi64x(static_cast<long long>(kGfniOutMatrix)), kGfniOutConst)));
}

}  // namespace vorka::sm4::detail
#endif
