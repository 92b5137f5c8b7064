// Private to the SM4 vector sources: the S-box through AESENCLAST.
//
// AESENCLAST with a zero round key gives ShiftRows(SubBytes(y)), where SubBytes(y) is an affine map
// of the inverse of y in GF(2)[t]/(t^8 + t^4 + t^3 + t + 1). The SM4 S-box is affine-equivalent to
// the same inversion, S(x) = A2 * inv(A1 * x + c1) + c2 (see sm4_gfni.h), so
//   S(x) = M * SubBytes(A1 * x + c1) + d,  M = A2 * (AES affine matrix)^-1,  d = M * 0x63 + c2.
// The two affine maps are applied with PSHUFB as lookups on the low and the high nibble (an affine
// map is the XOR of its values on the two nibbles; the constant sits in the low-nibble table), and
// the bytes are permuted by the inverse of ShiftRows before AESENCLAST so they come out in place.
#pragma once
#include <cstdint>

#include "crypto/sm4/sm4_ops.h"

namespace vorka::sm4::detail {

// A1 * n + c1 and A1 * (n << 4).
alignas(16) inline constexpr uint8_t kAesInLo[16] = {0x3E, 0xB2, 0x0E, 0x82, 0xBB, 0x37, 0x8B, 0x07,
                                                     0xA1, 0x2D, 0x91, 0x1D, 0x24, 0xA8, 0x14, 0x98};
alignas(16) inline constexpr uint8_t kAesInHi[16] = {0x00, 0xDC, 0x2E, 0xF2, 0xC5, 0x19, 0xEB, 0x37,
                                                     0x08, 0xD4, 0x26, 0xFA, 0xCD, 0x11, 0xE3, 0x3F};
// M * n + d and M * (n << 4).
alignas(16) inline constexpr uint8_t kAesOutLo[16] = {0x6C, 0xD4, 0xA6, 0x1E, 0x52, 0xEA, 0x98, 0x20,
                                                      0x0B, 0xB3, 0xC1, 0x79, 0x35, 0x8D, 0xFF, 0x47};
alignas(16) inline constexpr uint8_t kAesOutHi[16] = {0x00, 0xE0, 0x50, 0xB0, 0x9D, 0x7D, 0xCD, 0x2D,
                                                      0xC0, 0x20, 0x90, 0x70, 0x5D, 0xBD, 0x0D, 0xED};
// Byte i of the AES state is row i % 4, column i / 4; ShiftRows moves row r left by r columns.
// This is its inverse: index r + 4 * ((c - r) mod 4) for output byte r + 4c.
alignas(16) inline constexpr uint8_t kAesInvShiftRows[16] = {0, 13, 10, 7, 4,  1, 14, 11,
                                                             8, 5,  2,  15, 12, 9, 6,  3};

namespace {

// S-box policy for sm4_ops.h; W also provides aesenclast_zero, AESENCLAST with a zero round key.
struct AesSbox {
  template <class W>
  static VORKA_SM4_INLINE typename W::vec apply(typename W::vec x) {
    typename W::vec y = nibble_map<W>(x, W::bcast(kAesInLo), W::bcast(kAesInHi));
    y = W::aesenclast_zero(W::shuffle(y, W::bcast(kAesInvShiftRows)));
    return nibble_map<W>(y, W::bcast(kAesOutLo), W::bcast(kAesOutHi));
  }
};

}  // namespace

}  // namespace vorka::sm4::detail
