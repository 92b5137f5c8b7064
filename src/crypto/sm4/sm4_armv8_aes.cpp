// SM4 with Advanced SIMD and the Armv8 AES instructions, for cores without SM4E: 4 blocks per
// group of four 128-bit vectors, through the multi-block driver shared with the x86 paths. Built
// with the AES extension enabled (sm4_flags.cmake) and only reached through the dispatcher in
// sm4.cpp after the CPU was checked.
//
// AESE with a zero round key is SubBytes(ShiftRows(x)), the value AESENCLAST with a zero key gives
// on x86, so the AES-NI S-box (sm4_aesni.h: affine map, AES inversion, affine map) carries over
// unchanged; PSHUFB's lookups become TBL on one register, which reads registers, not memory.
//
// Why this beats the portable path on such cores: a round costs about 28 vector instructions per
// group of four blocks (3 XORs for the input, 14 for the S-box, the rest for L), some 230 per
// block for all 32 rounds, against about 1200 scalar instructions per block on the portable path
// (bit-slice transposition and the S-box circuit, per 16 blocks), as GCC 12 compiles both. At two
// vector instructions a cycle against three or four integer ones, that is some 115 cycles a block
// against 300 to 400: a bound from issue width, not a measurement.
#include "crypto/sm4/sm4_impl.h"

#ifdef VORKA_SM4_ARM64
#include <arm_neon.h>

#include "crypto/sm4/sm4_aesni.h"
#include "crypto/sm4/sm4_kernel.h"

namespace vorka::sm4::detail {
namespace {

// The 128-bit Advanced SIMD width for sm4_ops.h.
struct Neon128 {
  using vec = uint8x16_t;
  static constexpr size_t kLanes = 4;

  static VORKA_SM4_INLINE vec load(const uint8_t* p) { return vld1q_u8(p); }
  static VORKA_SM4_INLINE void store(uint8_t* p, vec v) { vst1q_u8(p, v); }
  static VORKA_SM4_INLINE vec bcast(const uint8_t* p) { return vld1q_u8(p); }
  static VORKA_SM4_INLINE vec xor2(vec a, vec b) { return veorq_u8(a, b); }
  static VORKA_SM4_INLINE vec xor3(vec a, vec b, vec c) { return veorq_u8(veorq_u8(a, b), c); }
  static VORKA_SM4_INLINE vec and2(vec a, vec b) { return vandq_u8(a, b); }
  static VORKA_SM4_INLINE vec set1(uint32_t k) { return vreinterpretq_u8_u32(vdupq_n_u32(k)); }
  static VORKA_SM4_INLINE vec set1_8(char k) { return vdupq_n_u8(static_cast<uint8_t>(k)); }
  // Every index the callers pass is below 16, where TBL and PSHUFB agree.
  static VORKA_SM4_INLINE vec shuffle(vec t, vec idx) { return vqtbl1q_u8(t, idx); }
  template <int N>
  static VORKA_SM4_INLINE vec srli16(vec x) {
    return vreinterpretq_u8_u16(vshrq_n_u16(vreinterpretq_u16_u8(x), N));
  }
  template <int N>
  static VORKA_SM4_INLINE vec rotl32(vec x) {
    const uint32x4_t w = vreinterpretq_u32_u8(x);
    return vreinterpretq_u8_u32(vsriq_n_u32(vshlq_n_u32(w, N), w, 32 - N));
  }
  static VORKA_SM4_INLINE vec unpacklo32(vec a, vec b) { return zip32<true>(a, b); }
  static VORKA_SM4_INLINE vec unpackhi32(vec a, vec b) { return zip32<false>(a, b); }
  static VORKA_SM4_INLINE vec unpacklo64(vec a, vec b) { return zip64<true>(a, b); }
  static VORKA_SM4_INLINE vec unpackhi64(vec a, vec b) { return zip64<false>(a, b); }

  static VORKA_SM4_INLINE vec aesenclast_zero(vec x) { return vaeseq_u8(x, vdupq_n_u8(0)); }

  static VORKA_SM4_INLINE vec last_block(const uint8_t* p) { return load(p); }
  static VORKA_SM4_INLINE vec shift_in(vec, vec prev) { return prev; }

 private:
  template <bool Lo>
  static VORKA_SM4_INLINE vec zip32(vec a, vec b) {
    const uint32x4_t x = vreinterpretq_u32_u8(a), y = vreinterpretq_u32_u8(b);
    return vreinterpretq_u8_u32(Lo ? vzip1q_u32(x, y) : vzip2q_u32(x, y));
  }
  template <bool Lo>
  static VORKA_SM4_INLINE vec zip64(vec a, vec b) {
    const uint64x2_t x = vreinterpretq_u64_u8(a), y = vreinterpretq_u64_u8(b);
    return vreinterpretq_u8_u64(Lo ? vzip1q_u64(x, y) : vzip2q_u64(x, y));
  }
};

using Neon = Ops<Neon128, AesSbox>;

// Groups per batch: a round's chain through the S-box and L is some twenty dependent instructions,
// so each group needs others in flight to keep the vector pipes busy. With four, GCC 12 spills a
// few values (about 20 loads and stores per 460 instructions, on the load/store units).
constexpr int kGroups = 4;

}  // namespace

void ecb_armv8_aes(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                   size_t nblocks) noexcept {
  ecb_run<Neon, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_armv8_aes(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                           uint8_t* out, size_t nblocks) noexcept {
  cbc_decrypt_run<Neon, kGroups>(rk, Neon::last_block(iv), in, out, nblocks);
}

// One block at a time, each of its words in all four lanes of a vector: the driver's rounds then
// run unchanged, and lane 0 holds the result.
void cbc_encrypt_armv8_aes(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                           uint8_t* out, size_t nblocks) noexcept {
  uint8x16_t chain = vld1q_u8(iv);
  for (; nblocks; --nblocks, in += 16, out += 16) {
    const uint32x4_t w = vreinterpretq_u32_u8(vrev32q_u8(veorq_u8(chain, vld1q_u8(in))));
    Neon::vec x[1][4] = {{vreinterpretq_u8_u32(vdupq_laneq_u32(w, 0)),
                          vreinterpretq_u8_u32(vdupq_laneq_u32(w, 1)),
                          vreinterpretq_u8_u32(vdupq_laneq_u32(w, 2)),
                          vreinterpretq_u8_u32(vdupq_laneq_u32(w, 3))}};
    sm4_rounds<Neon, 1>(rk, x);
    // The output block is the words in reverse order, big-endian.
    const Neon::vec words =
        Neon::unpacklo64(Neon::unpacklo32(x[0][3], x[0][2]), Neon::unpacklo32(x[0][1], x[0][0]));
    chain = vrev32q_u8(words);
    vst1q_u8(out, chain);
  }
}

uint32_t sub_word_armv8_aes(uint32_t a) noexcept {
  const uint8x16_t s = AesSbox::apply<Neon128>(vreinterpretq_u8_u32(vdupq_n_u32(a)));
  return vgetq_lane_u32(vreinterpretq_u32_u8(s), 0);
}

}  // namespace vorka::sm4::detail
#endif
