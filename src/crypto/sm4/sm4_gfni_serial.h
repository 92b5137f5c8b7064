// Private to the GFNI sources: what their serial policies for sm4_serial.h share. The maps into
// and out of the image, and X0, X1, X2 (sm4_gfni.h) straight from the S-box input u with
// GF2P8AFFINEINVQB; each source combines them with its own rotations and XORs.
//
// Everything here has internal linkage and is always inlined (see sm4_kernel.h).
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "crypto/sm4/sm4_gfni.h"

namespace vorka::sm4::detail {
namespace {

struct GfniSerialMaps {
  static VORKA_SM4_INLINE __m128i affine(__m128i x, uint64_t m) {
    return _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(static_cast<long long>(m)), 0);
  }
  static VORKA_SM4_INLINE __m128i to_image(__m128i x) { return affine(x, kGfniInMatrix); }
  static VORKA_SM4_INLINE __m128i from_image(__m128i y) { return affine(y, kGfniInMatrixInverse); }
  static VORKA_SM4_INLINE __m128i key_image(__m128i x) {
    return _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(static_cast<long long>(kGfniInMatrix)),
                                      kGfniInConst);
  }
  // X0, X1 and X2 of the S-box input u.
  static VORKA_SM4_INLINE void parts(__m128i u, __m128i& x0, __m128i& x1, __m128i& x2) {
    x0 = _mm_gf2p8affineinv_epi64_epi8(u, _mm_set1_epi64x(static_cast<long long>(kSerialX0)),
                                       kSerialX0Const);
    x1 = _mm_gf2p8affineinv_epi64_epi8(u, _mm_set1_epi64x(static_cast<long long>(kSerialX1)),
                                       kSerialX1Const);
    x2 = _mm_gf2p8affineinv_epi64_epi8(u, _mm_set1_epi64x(static_cast<long long>(kSerialX2)),
                                       kSerialX2Const);
  }
};

}  // namespace
}  // namespace vorka::sm4::detail
