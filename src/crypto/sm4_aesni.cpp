// SM4 with AES-NI and SSSE3: 4 blocks per group of four 128-bit vectors.
#include "crypto/sm4_impl.h"

#ifdef VORKA_SM4_X86
#include <immintrin.h>

#include "crypto/sm4_aesni.h"
#include "crypto/sm4_gfni.h"
#include "crypto/sm4_kernel.h"
#include "crypto/sm4_serial.h"

namespace vorka::sm4::detail {
namespace {

// The 128-bit width for sm4_ops.h.
struct Xmm128 {
  using vec = __m128i;
  static constexpr size_t kLanes = 4;

  static VORKA_SM4_INLINE vec load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static VORKA_SM4_INLINE void store(uint8_t* p, vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static VORKA_SM4_INLINE vec bcast(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static VORKA_SM4_INLINE vec xor2(vec a, vec b) { return _mm_xor_si128(a, b); }
  static VORKA_SM4_INLINE vec xor3(vec a, vec b, vec c) { return xor2(xor2(a, b), c); }
  static VORKA_SM4_INLINE vec and2(vec a, vec b) { return _mm_and_si128(a, b); }
  static VORKA_SM4_INLINE vec set1(uint32_t k) { return _mm_set1_epi32(static_cast<int>(k)); }
  static VORKA_SM4_INLINE vec set1_8(char k) { return _mm_set1_epi8(k); }
  static VORKA_SM4_INLINE vec shuffle(vec t, vec idx) { return _mm_shuffle_epi8(t, idx); }
  template <int N>
  static VORKA_SM4_INLINE vec srli16(vec x) { return _mm_srli_epi16(x, N); }
  template <int N>
  static VORKA_SM4_INLINE vec rotl32(vec x) {
    return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
  }
  static VORKA_SM4_INLINE vec unpacklo32(vec a, vec b) { return _mm_unpacklo_epi32(a, b); }
  static VORKA_SM4_INLINE vec unpackhi32(vec a, vec b) { return _mm_unpackhi_epi32(a, b); }
  static VORKA_SM4_INLINE vec unpacklo64(vec a, vec b) { return _mm_unpacklo_epi64(a, b); }
  static VORKA_SM4_INLINE vec unpackhi64(vec a, vec b) { return _mm_unpackhi_epi64(a, b); }

  static VORKA_SM4_INLINE vec aesenclast_zero(vec x) {
    return _mm_aesenclast_si128(x, _mm_setzero_si128());
  }

  static VORKA_SM4_INLINE vec last_block(const uint8_t* p) { return load(p); }
  static VORKA_SM4_INLINE vec shift_in(vec, vec prev) { return prev; }
};

using Xmm = Ops<Xmm128, AesSbox>;

// Groups per batch: enough independent round chains to keep the vector units busy; beyond this
// the extra register spills cost more than the overlap gains (measured).
constexpr int kGroups = 4;

// ---- one block at a time ----
//
// The serial policy for sm4_serial.h. The S-box input u is broadcast to the four columns of the
// AES state, so ShiftRows leaves it as it is and AESENCLAST with a zero round key gives
// v = SubBytes(u) = Aaes * inv(u) + 0x63 in place. Then inv(u) = Aaes^-1 * (v + 0x63), which is
// rotl8(v, 1) ^ rotl8(v, 3) ^ rotl8(v, 6) ^ 0x05, and each of X0, X1, X2 (sm4_gfni.h) is an affine
// map of v: two PSHUFB lookups, on the low and the high nibble. The tables are built at compile
// time from the same matrices as the GFNI code.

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
constexpr uint8_t aes_sub_input_inverse(uint8_t v) {  // inv(u) from v = SubBytes(u)
  return static_cast<uint8_t>(rotl8(v, 1) ^ rotl8(v, 3) ^ rotl8(v, 6) ^ 0x05);
}

constexpr Nibbles kToImage =
    nibble_tables([](uint8_t x) { return gf2_affine(kGfniInMatrix, 0, x); });
constexpr Nibbles kKeyImage = nibble_tables(
    [](uint8_t x) { return gf2_affine(kGfniInMatrix, static_cast<uint8_t>(kGfniInConst), x); });
constexpr Nibbles kFromImage =
    nibble_tables([](uint8_t x) { return gf2_affine(kGfniInMatrixInverse, 0, x); });
template <uint64_t M, int C>
constexpr Nibbles serial_part() {
  return nibble_tables([](uint8_t v) {
    return gf2_affine(M, static_cast<uint8_t>(C), aes_sub_input_inverse(v));
  });
}
constexpr Nibbles kX0 = serial_part<kSerialX0, kSerialX0Const>();
constexpr Nibbles kX1 = serial_part<kSerialX1, kSerialX1Const>();
constexpr Nibbles kX2 = serial_part<kSerialX2, kSerialX2Const>();

struct AesSerial {
  static VORKA_SM4_INLINE __m128i ld(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static VORKA_SM4_INLINE __m128i lookup(const Nibbles& t, __m128i lo, __m128i hi) {
    return _mm_xor_si128(_mm_shuffle_epi8(ld(t.lo), lo), _mm_shuffle_epi8(ld(t.hi), hi));
  }
  static VORKA_SM4_INLINE __m128i map(const Nibbles& t, __m128i x) {
    const __m128i m = _mm_set1_epi8(0x0F);
    return lookup(t, _mm_and_si128(x, m), _mm_and_si128(_mm_srli_epi16(x, 4), m));
  }
  static VORKA_SM4_INLINE __m128i to_image(__m128i x) { return map(kToImage, x); }
  static VORKA_SM4_INLINE __m128i from_image(__m128i y) { return map(kFromImage, y); }
  static VORKA_SM4_INLINE __m128i key_image(__m128i x) { return map(kKeyImage, x); }
  static VORKA_SM4_INLINE __m128i round(__m128i u, __m128i v, __m128i& y) {
    const __m128i m = _mm_set1_epi8(0x0F);
    const __m128i s = _mm_aesenclast_si128(u, _mm_setzero_si128());
    const __m128i lo = _mm_and_si128(s, m), hi = _mm_and_si128(_mm_srli_epi16(s, 4), m);
    const __m128i x0 = lookup(kX0, lo, hi), x1 = lookup(kX1, lo, hi), x2 = lookup(kX2, lo, hi);
    const __m128i r24 = _mm_shuffle_epi8(x2, ld(kShufRotl24));
    const __m128i r = pin(
        _mm_xor_si128(_mm_shuffle_epi8(x1, ld(kShufRotl8)), _mm_shuffle_epi8(x1, ld(kShufRotl16))));
    y = _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(y, x0), r24), r);
    return _mm_xor_si128(pin(_mm_xor_si128(pin(_mm_xor_si128(v, x0)), r24)), r);
  }
};

}  // namespace

void ecb_aesni(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks) noexcept {
  ecb_run<Xmm, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_aesni(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                       uint8_t* out, size_t nblocks) noexcept {
  cbc_decrypt_run<Xmm, kGroups>(rk, Xmm::last_block(iv), in, out, nblocks);
}

void cbc_encrypt_aesni(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                       uint8_t* out, size_t nblocks) noexcept {
  serial_cbc<AesSerial>(rk, iv, in, out, nblocks);
}

uint32_t sub_word_aesni(uint32_t a) noexcept {
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(AesSbox::apply<Xmm128>(_mm_cvtsi32_si128(static_cast<int>(a)))));
}

}  // namespace vorka::sm4::detail
#endif
