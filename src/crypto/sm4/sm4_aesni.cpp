// SM4 with AES-NI and SSSE3: 4 blocks per group of four 128-bit vectors.
#include "crypto/sm4/sm4_impl.h"

#ifdef VORKA_SM4_X86
#include <immintrin.h>

#include "crypto/sm4/sm4_aesni.h"
#include "crypto/sm4/sm4_aesni_serial.h"
#include "crypto/sm4/sm4_kernel.h"

namespace vorka::sm4::detail {
namespace {

// The 128-bit width for sm4_ops.h.
struct Xmm128 {
  using vec = __m128i;
  static constexpr size_t kLanes = 4;

  // Unaligned load; any byte address is allowed.
  static VORKA_SM4_INLINE vec load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static VORKA_SM4_INLINE void store(uint8_t* p, vec v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // Aligned load, so `p` must be 16-byte aligned, unlike `load`.
  static VORKA_SM4_INLINE vec bcast(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static VORKA_SM4_INLINE vec xor2(vec a, vec b) { return _mm_xor_si128(a, b); }
  // Two XORs, since this width has no three-input XOR.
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

  // AES last round with a zero round key: ShiftRows and SubBytes, with the key addition changing
  // nothing.
  static VORKA_SM4_INLINE vec aesenclast_zero(vec x) {
    return _mm_aesenclast_si128(x, _mm_setzero_si128());
  }

  static VORKA_SM4_INLINE vec last_block(const uint8_t* p) { return load(p); }
  // At this width the chaining vector is the previous vector itself, so the first argument is
  // ignored.
  static VORKA_SM4_INLINE vec shift_in(vec, vec prev) { return prev; }
};

using Xmm = Ops<Xmm128, AesSbox>;

// Groups per batch: enough independent round chains to keep the vector units busy; beyond this
// the extra register spills cost more than the overlap gains (measured).
constexpr int kGroups = 4;

}  // namespace

void ecb_aesni(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks) noexcept {
  // Runs batches of kGroups groups of four-block vectors.
  ecb_run<Xmm, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_aesni(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                       uint8_t* out, size_t nblocks) noexcept {
  // The IV is loaded as the starting chaining vector, the same way a block is.
  cbc_decrypt_run<Xmm, kGroups>(rk, Xmm::last_block(iv), in, out, nblocks);
}

void cbc_encrypt_aesni(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                       uint8_t* out, size_t nblocks) noexcept {
  // Each CBC block needs the previous ciphertext, so encryption takes the one-block-at-a-time
  // serial routine rather than the grouped kernel.
  serial_cbc<AesSerial>(rk, iv, in, out, nblocks);
}

uint32_t sub_word_aesni(uint32_t a) noexcept {
  // The word goes into the low lane of an otherwise zero vector, through the AES-based S-box, and
  // only the low 32 bits are read back.
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(AesSbox::apply<Xmm128>(_mm_cvtsi32_si128(static_cast<int>(a)))));
}

}  // namespace vorka::sm4::detail
#endif
