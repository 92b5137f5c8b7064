// Private to the SM4 vector sources: the S-box as GFNI affine transforms.
//
// The S-box is affine-equivalent to inversion in GF(2^8): S(x) = A2 * inv(A1 * x + c1) + c2 with
// inversion in the field GF(2)[t]/(t^8 + t^4 + t^3 + t + 1) that GF2P8AFFINEINVQB uses. A1 maps
// into that field from the field the S-box is built on (GF(2)[t]/(t^8+t^7+t^6+t^5+t^4+t^2+1),
// with the circulant affine map of row 0xA7 and constant 0xD3 on both sides), A2 maps back.
// So GF2P8AFFINEQB(x, A1, c1) followed by GF2P8AFFINEINVQB(., A2, c2) is the S-box, bit for bit.
// Matrix encoding: byte 7 - i of the 64-bit operand is the row giving output bit i.
#pragma once
#include <cstdint>

#include "crypto/sm4_ops.h"

namespace vorka::sm4::detail {

inline constexpr uint64_t kGfniInMatrix = 0x4C287DB91A22505Dull;
inline constexpr int kGfniInConst = 0x3E;
inline constexpr uint64_t kGfniOutMatrix = 0xF3AB34A974A6B589ull;
inline constexpr int kGfniOutConst = 0xD3;

namespace {

// S-box policy for sm4_ops.h; W also provides set1_64 and affine<c>(x, m) / affine_inv<c>(x, m),
// GF2P8AFFINEQB and GF2P8AFFINEINVQB with constant c.
struct GfniSbox {
  template <class W>
  static VORKA_SM4_INLINE typename W::vec apply(typename W::vec x) {
    const typename W::vec in = W::set1_64(kGfniInMatrix);
    const typename W::vec out = W::set1_64(kGfniOutMatrix);
    return W::template affine_inv<kGfniOutConst>(W::template affine<kGfniInConst>(x, in), out);
  }
};

}  // namespace

}  // namespace vorka::sm4::detail
