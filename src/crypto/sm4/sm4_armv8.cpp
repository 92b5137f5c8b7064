// SM4 with the Armv8 SM4E instruction. Built with the SM4 extension enabled (sm4_flags.cmake) and
// only reached through the dispatcher in sm4.cpp after the CPU was checked.
//
// SM4E takes one block's four state words, oldest in lane 0, and four round keys, and leaves the
// next four state words in the same order: eight instructions are the 32 rounds. A round depends
// on the one before it, so ECB and CBC decryption keep several blocks in flight to overlap the
// instruction's latency; CBC encryption is one chain. No branch and no memory address depends on
// the key or the data: they only ever pass through vector registers.
#include "crypto/sm4/sm4_impl.h"

#ifdef VORKA_SM4_ARM64
#include <arm_neon.h>

#include "crypto/sm4/sm4.h"

namespace vorka::sm4::detail {
namespace {

// The round keys four to a vector, in the order the rounds use them.
struct RoundKeys {
  uint32x4_t k[8];
};

inline RoundKeys load_keys(const uint32_t rk[32]) {
  RoundKeys r;
  for (int i = 0; i < 8; ++i) r.k[i] = vld1q_u32(rk + 4 * i);
  return r;
}

// The block's big-endian words as lane values, X0 in lane 0.
inline uint32x4_t load_block(uint8x16_t b) { return vreinterpretq_u32_u8(vrev32q_u8(b)); }

// The output block is X35, X34, X33, X32 big-endian: lanes X32..X35 stored little-endian and
// reversed byte by byte.
inline uint8x16_t output_block(uint32x4_t x) {
  const uint8x16_t b = vrev64q_u8(vreinterpretq_u8_u32(x));
  return vextq_u8(b, b, 8);
}

// N blocks side by side, round group by round group, so N chains overlap.
template <int N>
inline void rounds(const RoundKeys& rk, uint32x4_t (&x)[N]) {
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < N; ++b) x[b] = vsm4eq_u32(x[b], rk.k[i]);
}

template <int N>
inline void ecb_batch(const RoundKeys& rk, const uint8_t* in, uint8_t* out) {
  uint32x4_t x[N];
  for (int b = 0; b < N; ++b) x[b] = load_block(vld1q_u8(in + 16 * b));
  rounds<N>(rk, x);
  for (int b = 0; b < N; ++b) vst1q_u8(out + 16 * b, output_block(x[b]));
}

// CBC decryption of N blocks; `prev` is the ciphertext block before them and the result the last
// of them. Every block is loaded before any is stored, so `in` may equal `out`.
template <int N>
inline uint8x16_t cbc_decrypt_batch(const RoundKeys& rk, const uint8_t* in, uint8_t* out,
                                    uint8x16_t prev) {
  uint8x16_t c[N];
  uint32x4_t x[N];
  for (int b = 0; b < N; ++b) {
    c[b] = vld1q_u8(in + 16 * b);
    x[b] = load_block(c[b]);
  }
  rounds<N>(rk, x);
  for (int b = 0; b < N; ++b)
    vst1q_u8(out + 16 * b, veorq_u8(output_block(x[b]), b ? c[b - 1] : prev));
  return c[N - 1];
}

// Blocks in flight: each SM4E waits for the one before it on the same block, so eight blocks
// leave seven independent instructions to issue in between; the round keys, the blocks and (for
// CBC) the ciphertexts still fit in the 32 vector registers.
constexpr size_t kWide = 8;

}  // namespace

void ecb_armv8_sm4(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                   size_t nblocks) noexcept {
  const RoundKeys k = load_keys(rk);
  for (; nblocks >= kWide; nblocks -= kWide, in += 16 * kWide, out += 16 * kWide)
    ecb_batch<kWide>(k, in, out);
  if (nblocks >= 4) {
    ecb_batch<4>(k, in, out);
    nblocks -= 4, in += 64, out += 64;
  }
  for (; nblocks; --nblocks, in += 16, out += 16) ecb_batch<1>(k, in, out);
}

void cbc_decrypt_armv8_sm4(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                           uint8_t* out, size_t nblocks) noexcept {
  const RoundKeys k = load_keys(rk);
  uint8x16_t prev = vld1q_u8(iv);
  for (; nblocks >= kWide; nblocks -= kWide, in += 16 * kWide, out += 16 * kWide)
    prev = cbc_decrypt_batch<kWide>(k, in, out, prev);
  if (nblocks >= 4) {
    prev = cbc_decrypt_batch<4>(k, in, out, prev);
    nblocks -= 4, in += 64, out += 64;
  }
  for (; nblocks; --nblocks, in += 16, out += 16) prev = cbc_decrypt_batch<1>(k, in, out, prev);
}

void cbc_encrypt_armv8_sm4(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                           uint8_t* out, size_t nblocks) noexcept {
  const RoundKeys k = load_keys(rk);
  uint8x16_t chain = vld1q_u8(iv);
  for (; nblocks; --nblocks, in += 16, out += 16) {
    uint32x4_t x[1] = {load_block(veorq_u8(chain, vld1q_u8(in)))};
    rounds<1>(k, x);
    chain = output_block(x[0]);
    vst1q_u8(out, chain);
  }
}

// The S-box of the four bytes of a word as register table lookups: the 256-byte table fills
// sixteen vector registers, TBL looks an index up in the first 64 bytes (0 for larger ones) and
// each TBX in the next 64 (leaving the byte alone when the index, less 64 k, is out of range).
// The whole table is loaded every time, so no address depends on the word.
uint32_t sub_word_armv8_sm4(uint32_t a) noexcept {
  uint8x16x4_t t[4];
  for (int q = 0; q < 4; ++q)
    for (int r = 0; r < 4; ++r) t[q].val[r] = vld1q_u8(kSbox + 64 * q + 16 * r);
  const uint8x16_t idx = vreinterpretq_u8_u32(vdupq_n_u32(a));
  const uint8x16_t step = vdupq_n_u8(64);
  uint8x16_t s = vqtbl4q_u8(t[0], idx);
  s = vqtbx4q_u8(s, t[1], vsubq_u8(idx, step));
  s = vqtbx4q_u8(s, t[2], vsubq_u8(idx, vaddq_u8(step, step)));
  s = vqtbx4q_u8(s, t[3], vaddq_u8(idx, step));  // idx - 192 = idx + 64 modulo 256
  return vgetq_lane_u32(vreinterpretq_u32_u8(s), 0);
}

}  // namespace vorka::sm4::detail
#endif
