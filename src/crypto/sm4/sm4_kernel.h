// Private to the SM4 vector sources: the multi-block driver shared by every vector code path.
//
// Each vector translation unit defines a traits struct V for its instruction set (sm4_ops.h builds
// most of it from a register width and an S-box) and includes this file. Everything here has
// internal linkage, so every translation unit gets its own copy compiled with its own
// instruction-set flags; nothing built with wider instructions can be picked by the linker for
// code that runs before the CPU check.
//
// Layout: a group is four vectors loaded from consecutive memory, holding V::kLanes blocks. After
// byte-swapping the words and transposing 4x4 words inside every 128-bit lane, vector j holds word
// j of each of the group's blocks, one per 32-bit lane, so one vector operation performs the same
// round step on every block of the group. The same transposition applied to the final words
// restores the block layout. Several groups are processed side by side to hide the latency of
// the S-box instructions: one group alone leaves the vector units idle most of the time.
//
// V provides:
//   vec, kLanes, load, store, xor2, xor3, set1, sbox, xor_linear(x, b) = x ^ L(b),
//   transpose(a, b, c, d)      byte-swap words and transpose 4x4 words inside each 128-bit lane,
//   last_block(p)              a vector whose final 16 bytes are p[0..15],
//   shift_in(cur, prev)        the blocks preceding those of cur, given the vector before it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/sm4/sm4_ops.h"

namespace vorka::sm4::detail {
namespace {

template <class V, int G>
VORKA_SM4_INLINE void sm4_step(typename V::vec (&x)[G][4], int a, int b, int c, int d,
                               uint32_t k) {
  const typename V::vec kv = V::set1(k);
  for (int g = 0; g < G; ++g) {
    // x[d] was written by the previous round; fold the other inputs first to shorten the chain.
    const typename V::vec t = V::xor2(V::xor3(x[g][b], x[g][c], kv), x[g][d]);
    x[g][a] = V::xor_linear(x[g][a], V::sbox(t));
  }
}

template <class V, int G>
VORKA_SM4_INLINE void sm4_rounds(const uint32_t* rk, typename V::vec (&x)[G][4]) {
  for (int r = 0; r < 32; r += 4) {
    sm4_step<V, G>(x, 0, 1, 2, 3, rk[r]);
    sm4_step<V, G>(x, 1, 2, 3, 0, rk[r + 1]);
    sm4_step<V, G>(x, 2, 3, 0, 1, rk[r + 2]);
    sm4_step<V, G>(x, 3, 0, 1, 2, rk[r + 3]);
  }
}

// Encrypts G groups from `in`; on return x[g][3 - j] holds output vector j of group g.
template <class V, int G>
VORKA_SM4_INLINE void sm4_groups(const uint32_t* rk, const uint8_t* in,
                                 typename V::vec (&x)[G][4]) {
  constexpr size_t kVec = sizeof(typename V::vec);
  for (int g = 0; g < G; ++g) {
    for (int j = 0; j < 4; ++j) x[g][j] = V::load(in + (4 * g + j) * kVec);
    V::transpose(x[g][0], x[g][1], x[g][2], x[g][3]);
  }
  sm4_rounds<V, G>(rk, x);
  // The output block is X35, X34, X33, X32: the words in reverse order.
  for (int g = 0; g < G; ++g) V::transpose(x[g][3], x[g][2], x[g][1], x[g][0]);
}

template <class V, int G>
void ecb_batch(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  constexpr size_t kVec = sizeof(typename V::vec);
  typename V::vec x[G][4];
  sm4_groups<V, G>(rk, in, x);
  for (int g = 0; g < G; ++g)
    for (int j = 0; j < 4; ++j) V::store(out + (4 * g + j) * kVec, x[g][3 - j]);
}

// CBC decryption of G groups. `prev` holds the ciphertext block before the first one in its last
// 16 bytes; the result does the same for the next batch. Every input vector is loaded before the
// output vector at the same place is stored, so `in` may equal `out`.
template <class V, int G>
typename V::vec cbc_batch(const uint32_t* rk, const uint8_t* in, uint8_t* out,
                          typename V::vec prev) {
  constexpr size_t kVec = sizeof(typename V::vec);
  typename V::vec x[G][4];
  sm4_groups<V, G>(rk, in, x);
  for (int g = 0; g < G; ++g) {
    for (int j = 0; j < 4; ++j) {
      const size_t off = (4 * g + j) * kVec;
      const typename V::vec cur = V::load(in + off);
      const typename V::vec chain = V::shift_in(cur, prev);
      prev = cur;
      V::store(out + off, V::xor2(x[g][3 - j], chain));
    }
  }
  return prev;
}

// Batches of G groups while they fill up, then the rest with fewer groups per batch; the final
// partial group goes through a zero-padded local buffer.
template <class V, int G>
void ecb_run(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t n) {
  constexpr size_t kBatch = G * V::kLanes;
  for (; n >= kBatch; n -= kBatch, in += 16 * kBatch, out += 16 * kBatch)
    ecb_batch<V, G>(rk, in, out);
  if constexpr (G > 1) {
    ecb_run<V, G - 1>(rk, in, out, n);
  } else if (n) {
    alignas(64) uint8_t buf[16 * V::kLanes] = {};
    std::memcpy(buf, in, 16 * n);
    ecb_batch<V, 1>(rk, buf, buf);
    std::memcpy(out, buf, 16 * n);
  }
}

template <class V, int G>
void cbc_decrypt_run(const uint32_t* rk, typename V::vec prev, const uint8_t* in, uint8_t* out,
                     size_t n) {
  constexpr size_t kBatch = G * V::kLanes;
  for (; n >= kBatch; n -= kBatch, in += 16 * kBatch, out += 16 * kBatch)
    prev = cbc_batch<V, G>(rk, in, out, prev);
  if constexpr (G > 1) {
    cbc_decrypt_run<V, G - 1>(rk, prev, in, out, n);
  } else if (n) {
    alignas(64) uint8_t buf[16 * V::kLanes] = {};
    std::memcpy(buf, in, 16 * n);
    cbc_batch<V, 1>(rk, buf, buf, prev);
    std::memcpy(out, buf, 16 * n);
  }
}

}  // namespace
}  // namespace vorka::sm4::detail
