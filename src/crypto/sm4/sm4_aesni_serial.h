// Private to the SM4 AES-NI sources: the serial policy for sm4_serial.h (CBC encryption and single
// blocks), one source for the SSE translation unit and the VEX one.
//
// The S-box input u is broadcast to the four columns of the AES state, so ShiftRows leaves it as
// it is. With a zero round key AESENCLAST gives a = SubBytes(u) = Aaes * w + 0x63, w = inv(u)
// byte by byte, and AESENC gives m = MixColumns(a). Byte j of a word (bits 8j..8j+7) is row j of
// its column, and with indices mod 4 and products in the AES field
//   m_j = 2 a_j ^ a_{j-1} ^ a_{j-2} ^ 3 a_{j-3},
// the same shape as the round output in the image (sm4_gfni.h; rotl(x, 8k) puts x_{j-k} at j):
//   t_j = X0 w_j ^ X1 w_{j-1} ^ X1 w_{j-2} ^ X2 w_{j-3}.
// In linear parts, F = X1 * Aaes^-1 on the bytes of m gives X1 w at offsets 1 and 2, the terms of
// t there. At offset 0 it differs from t by E' = X0 + F * 2 * Aaes and at offset 3 by
// X2 + F * 3 * Aaes, which is E' too: X0 + X1 + X2 = 0 (each of P, Q, R is in two of them) and
// 3 = 2 + 1. With E = E' * Aaes^-1 on the bytes of a,
//   t = F(m) ^ E(a) ^ rotl(E(a), 24),
// the constants all in F's table (the two E terms carry the same one, which cancels). A round is
// then two AES instructions, four nibble lookups and one byte rotation, where X0, X1 and X2 from a
// alone take one AES instruction, six lookups and three rotations; and one step less follows
// AESENCLAST on the way to the next input (the nibble split, a lookup, the XOR of the two nibbles'
// values, the rotation, one XOR). Rotating a's nibbles before their lookups instead (E per byte
// commutes with the rotation) saves no step, since three terms then arrive together, and its two
// extra shuffles and lookups made CBC encryption about 17% slower (measured).
//
// Everything here has internal linkage and is always inlined (see sm4_kernel.h).
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "crypto/sm4/sm4_gfni.h"
#include "crypto/sm4/sm4_ops.h"
#include "crypto/sm4/sm4_serial.h"

// The round as inline assembly where GCC's extended asm is there and the build optimises (without
// optimisation there are not the fifteen vector registers its operands need); the intrinsics
// otherwise.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__OPTIMIZE__) && \
    !defined(VORKA_SM4_NO_ASM)
#define VORKA_SM4_SERIAL_ASM 1
#endif

namespace vorka::sm4::detail {
namespace {

struct Nibbles {
  alignas(16) uint8_t lo[16];  // f(n), the constant included
  alignas(16) uint8_t hi[16];  // f(n << 4) ^ f(0)
};

template <class F>
constexpr Nibbles nibble_tables(F f) {
  Nibbles t{};
  for (int n = 0; n < 16; ++n) {
    t.lo[n] = f(static_cast<uint8_t>(n));
    t.hi[n] = static_cast<uint8_t>(f(static_cast<uint8_t>(n << 4)) ^ f(0));
  }
  return t;
}

constexpr uint8_t rotl8(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}
// Aaes^-1 * v: the linear part of the inverse of the SubBytes affine map (whose constant part
// maps 0x63 to 0x05).
constexpr uint8_t aes_affine_inverse(uint8_t v) {
  return static_cast<uint8_t>(rotl8(v, 1) ^ rotl8(v, 3) ^ rotl8(v, 6));
}
constexpr uint8_t aes_double(uint8_t x) {  // 2 * x in the AES field
  return static_cast<uint8_t>((x << 1) ^ ((x >> 7) * 0x1B));
}

constexpr Nibbles kToImage =
    nibble_tables([](uint8_t x) { return gf2_affine(kGfniInMatrix, 0, x); });
constexpr Nibbles kKeyImage = nibble_tables(
    [](uint8_t x) { return gf2_affine(kGfniInMatrix, static_cast<uint8_t>(kGfniInConst), x); });
constexpr Nibbles kFromImage =
    nibble_tables([](uint8_t x) { return gf2_affine(kGfniInMatrixInverse, 0, x); });
// F on m with the constants: m carries the 0x63 of SubBytes unchanged (the MixColumns coefficients
// add up to 1), which the table takes out, and t gets those of X0, X1, X1, X2.
constexpr Nibbles kMixedPart = nibble_tables([](uint8_t m) {
  return static_cast<uint8_t>(gf2_affine(kSerialX1, 0, aes_affine_inverse(m ^ 0x63)) ^
                              kSerialX0Const ^ kSerialX2Const);
});
// E on a, linear.
constexpr Nibbles kEdgePart = nibble_tables([](uint8_t a) {
  return static_cast<uint8_t>(gf2_affine(kSerialX0, 0, aes_affine_inverse(a)) ^
                              gf2_affine(kSerialX1, 0, aes_affine_inverse(aes_double(a))));
});

alignas(16) constexpr uint8_t kNibbleLow[16] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                                                0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
alignas(16) constexpr uint8_t kNibbleHigh[16] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0,
                                                 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
alignas(16) constexpr uint8_t kZero[16] = {};

struct AesSerial {
  static VORKA_SM4_INLINE __m128i ld(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static VORKA_SM4_INLINE __m128i lo(__m128i x) { return _mm_and_si128(x, _mm_set1_epi8(0x0F)); }
  // Mask, then shift: the AES results are read by four ANDs, which any vector port runs, in the
  // cycle they arrive, instead of by two shifts that share two ports with the AES instructions
  // (measured: CBC encryption about 2% faster).
  static VORKA_SM4_INLINE __m128i hi(__m128i x) {
    return _mm_srli_epi16(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xF0))), 4);
  }
  static VORKA_SM4_INLINE __m128i map(const Nibbles& t, __m128i x) {
    return _mm_xor_si128(_mm_shuffle_epi8(ld(t.lo), lo(x)), _mm_shuffle_epi8(ld(t.hi), hi(x)));
  }
  static VORKA_SM4_INLINE __m128i to_image(__m128i x) { return map(kToImage, x); }
  static VORKA_SM4_INLINE __m128i from_image(__m128i y) { return map(kFromImage, y); }
  static VORKA_SM4_INLINE __m128i key_image(__m128i x) { return map(kKeyImage, x); }
  // The E path, with its rotation, is the longer one: the F lookups are added to v while E(a) is
  // being rotated, and one XOR follows the rotation.
  static VORKA_SM4_INLINE __m128i next_input(__m128i u, __m128i v) {
    const __m128i a = _mm_aesenclast_si128(u, _mm_setzero_si128());
    const __m128i m = _mm_aesenc_si128(u, _mm_setzero_si128());
    const __m128i e = map(kEdgePart, a);
    const __m128i f_lo = _mm_shuffle_epi8(ld(kMixedPart.lo), lo(m));
    const __m128i f_hi = _mm_shuffle_epi8(ld(kMixedPart.hi), hi(m));
    const __m128i f = pin(_mm_xor_si128(pin(_mm_xor_si128(v, f_lo)), f_hi));
    return _mm_xor_si128(pin(_mm_xor_si128(f, e)), _mm_shuffle_epi8(e, ld(kShufRotl24)));
  }
#if defined(VORKA_SM4_SERIAL_ASM)
  static VORKA_SM4_INLINE const __m128i& mem(const uint8_t (&p)[16]) {
    return *reinterpret_cast<const __m128i*>(p);
  }
  // What both encodings' rounds read: y[A + 2], the round key, and the tables and masks.
#define VORKA_SM4_ASM_ROUND_INPUTS                                                            \
  [y2] "x"(y[(A + 2) & 3]), [k] "m"(k[1]), [rot] "m"(mem(kShufRotl24)),                       \
      [elo] "x"(ld(kEdgePart.lo)), [ehi] "x"(ld(kEdgePart.hi)), [flo] "x"(ld(kMixedPart.lo)), \
      [fhi] "x"(ld(kMixedPart.hi)), [z] "m"(mem(kZero)), [m0f] "m"(mem(kNibbleLow)),          \
      [mf0] "m"(mem(kNibbleHigh))
  // The whole round (next_input and serial_round's XORs) as one block of assembly in a fixed
  // order. A round is bound by how the sixteen vector operations that all become ready within a
  // few cycles of the AES results share the execution ports, and the order they are issued in
  // decides that; compilers reorder intrinsics. Each encoding has its own order, the fastest
  // measured in CBC encryption (5 to 7% over the intrinsics on each path). t0, t1, t2 enter as u,
  // y[A - 1] (still p' of the round before) and y[A]; registers are reused as values die, so the
  // comments name what each line finishes.
  template <int A>
  static VORKA_SM4_INLINE void pending_round(__m128i (&y)[4], __m128i& u, const __m128i* k) {
#if defined(__AVX__)
    __m128i t[8] = {u, y[(A + 3) & 3], y[A]};
    __asm__(
        "vaesenc %[z], %[t0], %[t3]\n\t"        // m = MixColumns(SubBytes(u))
        "vpand %[m0f], %[t3], %[t4]\n\t"        // low nibbles of m
        "vpsrlw $4, %[t3], %[t3]\n\t"
        "vaesenclast %[z], %[t0], %[t5]\n\t"    // a = SubBytes(u)
        "vpand %[m0f], %[t3], %[t3]\n\t"        // high nibbles of m
        "vpand %[mf0], %[t5], %[t6]\n\t"
        "vpshufb %[t3], %[fhi], %[t3]\n\t"      // F lookup
        "vpsrlw $4, %[t6], %[t6]\n\t"           // high nibbles of a
        "vpshufb %[t6], %[ehi], %[t6]\n\t"      // E lookup
        "vpxor %[k], %[y2], %[t7]\n\t"          // y[A+2] ^ k'
        "vpand %[m0f], %[t5], %[t5]\n\t"        // low nibbles of a
        "vpshufb %[t4], %[flo], %[t4]\n\t"      // F lookup
        "vpxor %[t0], %[t1], %[t0]\n\t"         // previous word: p' ^ u
        "vpshufb %[t5], %[elo], %[t1]\n\t"      // E lookup
        "vpxor %[t0], %[t7], %[t5]\n\t"         // p
        "vpxor %[t5], %[t2], %[t2]\n\t"         // v = p ^ y[A]
        "vpxor %[t2], %[t3], %[t2]\n\t"
        "vpxor %[t6], %[t1], %[t1]\n\t"         // e = E(a)
        "vpxor %[t4], %[t2], %[t2]\n\t"
        "vpxor %[t1], %[t2], %[t2]\n\t"
        "vpshufb %[rot], %[t1], %[t1]\n\t"      // rotl(e, 24)
        "vpxor %[t1], %[t2], %[t1]\n\t"         // next input
        : [t0] "+x"(t[0]), [t1] "+x"(t[1]), [t2] "+x"(t[2]), [t3] "=&x"(t[3]),
          [t4] "=&x"(t[4]), [t5] "=&x"(t[5]), [t6] "=&x"(t[6]), [t7] "=&x"(t[7])
        : VORKA_SM4_ASM_ROUND_INPUTS);
    u = t[1];
    y[A] = t[5];
    y[(A + 3) & 3] = t[0];
#else
    __m128i t[10] = {u, y[(A + 3) & 3], y[A]};
    __asm__(
        "movdqa %[t0], %[t3]\n\t"
        "aesenc %[z], %[t3]\n\t"                // m = MixColumns(SubBytes(u))
        "movdqa %[t3], %[t4]\n\t"
        "pand %[mf0], %[t4]\n\t"
        "pand %[m0f], %[t3]\n\t"                // low nibbles of m
        "movdqa %[y2], %[t5]\n\t"
        "pxor %[k], %[t5]\n\t"                  // y[A+2] ^ k'
        "movdqa %[t0], %[t6]\n\t"
        "aesenclast %[z], %[t6]\n\t"            // a = SubBytes(u)
        "psrlw $4, %[t4]\n\t"                   // high nibbles of m
        "movdqa %[t6], %[t7]\n\t"
        "pand %[mf0], %[t7]\n\t"
        "movdqa %[t1], %[t8]\n\t"
        "pxor %[t0], %[t8]\n\t"                 // previous word: p' ^ u
        "pand %[m0f], %[t6]\n\t"                // low nibbles of a
        "movdqa %[elo], %[t9]\n\t"
        "pshufb %[t6], %[t9]\n\t"               // E lookup
        "pxor %[t1], %[t5]\n\t"                 // ^ p'
        "movdqa %[fhi], %[t1]\n\t"
        "pshufb %[t4], %[t1]\n\t"               // F lookup
        "movdqa %[flo], %[t4]\n\t"
        "pshufb %[t3], %[t4]\n\t"               // F lookup
        "pxor %[t0], %[t5]\n\t"                 // p
        "psrlw $4, %[t7]\n\t"                   // high nibbles of a
        "movdqa %[ehi], %[t0]\n\t"
        "pshufb %[t7], %[t0]\n\t"               // E lookup
        "pxor %[t5], %[t2]\n\t"                 // v = p ^ y[A]
        "pxor %[t1], %[t2]\n\t"
        "pxor %[t0], %[t9]\n\t"                 // e = E(a)
        "pxor %[t4], %[t2]\n\t"
        "pxor %[t9], %[t2]\n\t"
        "pshufb %[rot], %[t9]\n\t"              // rotl(e, 24)
        "pxor %[t9], %[t2]\n\t"                 // next input
        : [t0] "+x"(t[0]), [t1] "+x"(t[1]), [t2] "+x"(t[2]), [t3] "=&x"(t[3]),
          [t4] "=&x"(t[4]), [t5] "=&x"(t[5]), [t6] "=&x"(t[6]), [t7] "=&x"(t[7]),
          [t8] "=&x"(t[8]), [t9] "=&x"(t[9])
        : VORKA_SM4_ASM_ROUND_INPUTS);
    u = t[2];
    y[A] = t[5];
    y[(A + 3) & 3] = t[8];
#endif
#undef VORKA_SM4_ASM_ROUND_INPUTS
  }
#endif
};

}  // namespace
}  // namespace vorka::sm4::detail
