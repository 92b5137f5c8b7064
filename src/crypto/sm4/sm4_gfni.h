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

#include "crypto/sm4/sm4_ops.h"

namespace vorka::sm4::detail {

inline constexpr uint64_t kGfniInMatrix = 0x4C287DB91A22505Dull;
inline constexpr int kGfniInConst = 0x3E;
inline constexpr uint64_t kGfniOutMatrix = 0xF3AB34A974A6B589ull;
inline constexpr int kGfniOutConst = 0xD3;
// A1^-1.
inline constexpr uint64_t kGfniInMatrixInverse = 0xB3A4F5863284728Bull;

// The serial routines keep the words of the block in the image of A1 (byte by byte), y = A1 * x.
// A round's S-box input is then u = y1 ^ y2 ^ y3 ^ (A1 * rk + c1), and the round output in the
// image, A1 * L(B) with B = S(x) = A2 * inv(u) + c2, comes from affine maps of inv(u) alone:
// with P = A1 * B, Q = A1 * ((B << 2) & 0xFF), R = A1 * (B >> 6) per byte (rotating a word left
// by 2 puts in each byte its own bits shifted left by 2 and the top 2 bits of the byte below) and
// L(B) = B ^ rotl(B, 24) ^ rotl(B ^ rotl(B, 8) ^ rotl(B, 16), 2),
//   A1 * L(B) = P ^ Q ^ rotl(P, 24) ^ rotl(Q, 8) ^ rotl(Q, 16) ^ rotl(R, 8) ^ rotl(R, 16) ^ rotl(R, 24)
//             = X0 ^ rotl(X1, 8) ^ rotl(X1, 16) ^ rotl(X2, 24)
// with X0 = P ^ Q, X1 = Q ^ R, X2 = P ^ R, each one affine map of inv(u) (the matrices below, in
// the encoding of GF2P8AFFINEINVQB).
inline constexpr uint64_t kSerialP = 0x280F0901760DC1AFull;
inline constexpr int kSerialPConst = 0xAD;
inline constexpr uint64_t kSerialQ = 0x2C02B1909FA94018ull;
inline constexpr int kSerialQConst = 0xDF;
inline constexpr uint64_t kSerialR = 0x0000B5B5898900B5ull;
inline constexpr int kSerialRConst = 0xBC;
inline constexpr uint64_t kSerialX0 = kSerialP ^ kSerialQ;
inline constexpr int kSerialX0Const = kSerialPConst ^ kSerialQConst;
inline constexpr uint64_t kSerialX1 = kSerialQ ^ kSerialR;
inline constexpr int kSerialX1Const = kSerialQConst ^ kSerialRConst;
inline constexpr uint64_t kSerialX2 = kSerialP ^ kSerialR;
inline constexpr int kSerialX2Const = kSerialPConst ^ kSerialRConst;

// GF2P8AFFINEQB on one byte: bit i of the result is the parity of x AND byte 7 - i of m, plus
// bit i of c. For building tables at compile time.
constexpr uint8_t gf2_affine(uint64_t m, uint8_t c, uint8_t x) {
  uint8_t r = c;
  for (int i = 0; i < 8; ++i) {
    uint8_t row = static_cast<uint8_t>(m >> (8 * (7 - i))), p = row & x;
    p ^= p >> 4, p ^= p >> 2, p ^= p >> 1;
    r = static_cast<uint8_t>(r ^ ((p & 1) << i));
  }
  return r;
}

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
