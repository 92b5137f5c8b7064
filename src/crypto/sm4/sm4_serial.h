// Private to the SM4 vector sources: one block at a time on 128-bit vectors, for CBC encryption
// (a serial chain) and single blocks. What counts there is the latency of a round.
//
// The words live in the image of the S-box input map (see sm4_gfni.h), one word broadcast to all
// four 32-bit lanes of a vector. A policy S supplies, on such vectors:
//   to_image(x), from_image(y)   A1 * x and A1^-1 * y byte by byte,
//   key_image(x)                 A1 * x + c1 byte by byte,
//   round(u, v, y)               with t = X0 ^ rotl(X1, 8) ^ rotl(X1, 16) ^ rotl(X2, 24) computed
//                                from the S-box input u (sm4_gfni.h): y ^= t, and returns v ^ t.
// The next round's S-box input is y_{a+2} ^ y_{a+3} ^ k' ^ y_a with y_a just updated, so it is
// formed as (y_{a+2} ^ y_{a+3} ^ k' ^ old y_a) ^ t: v is ready long before t, and one XOR follows
// the round's output instead of two.
// A policy may give next_input(u, v) = v ^ t in place of round: the new y_a is then formed as
// p ^ (v ^ t) with p = y_{a+2} ^ y_{a+3} ^ k' (v = p ^ y_a), one XOR after the next input, for a
// policy that does not have t as a few terms to add to y on the side.
//
// A policy may also give the whole of a round as pending_round<A>(y, u, k), with its own order of
// instructions: there the previous round's word y[A - 1] is left as p (its round's
// y_{a+2} ^ y_{a+3} ^ k'), the word being p ^ u, for the round to form alongside its S-box work.
//
// The round keys are broadcast to all four lanes once per call, so a round reads its key with
// the XOR that uses it instead of a move and a shuffle.
//
// Everything here has internal linkage and is always inlined (see sm4_kernel.h).
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/common.h"
#include "crypto/sm4/sm4_ops.h"

namespace vorka::sm4::detail {
namespace {

// Stops the compiler from regrouping XORs across this value: the grouping of the XORs decides the
// length of the chain from one round to the next, and compilers regroup them for fewer registers.
VORKA_SM4_INLINE __m128i pin(__m128i x) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+x"(x));
#endif
  return x;
}

template <class S>
constexpr bool kPendingWord = requires(__m128i (&y)[4], __m128i& u, const __m128i* k) {
  S::template pending_round<0>(y, u, k);
};

template <class S, int A>
VORKA_SM4_INLINE void serial_round(__m128i (&y)[4], __m128i& u, const __m128i* k) {
  if constexpr (kPendingWord<S>) {
    S::template pending_round<A>(y, u, k);
  } else {
    const __m128i p = pin(_mm_xor_si128(_mm_xor_si128(y[(A + 2) & 3], y[(A + 3) & 3]), k[1]));
    const __m128i v = pin(_mm_xor_si128(p, y[A]));
    if constexpr (requires { S::next_input(u, v); }) {
      u = S::next_input(u, v);
      y[A] = _mm_xor_si128(p, u);
    } else {
      u = S::round(u, v, y[A]);
    }
  }
}

// The words of a block in the image, each broadcast to all four lanes: w[j] is word j.
template <class S>
VORKA_SM4_INLINE void block_image(const uint8_t* p, __m128i (&w)[4]) {
  const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i x = S::to_image(
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bswap));
  w[0] = _mm_shuffle_epi32(x, 0x00);
  w[1] = _mm_shuffle_epi32(x, 0x55);
  w[2] = _mm_shuffle_epi32(x, 0xAA);
  w[3] = _mm_shuffle_epi32(x, 0xFF);
}

// The first round of a block whose word 0 is x0 ^ c, c being the word of the previous ciphertext
// that the previous block's last round gives. That round runs at the same time as this one (this
// S-box input needs only the three words before it), so c is added after the round's output
// instead of before the S-box work.
template <class S>
VORKA_SM4_INLINE void first_round(__m128i (&y)[4], __m128i x0, __m128i c, __m128i& u,
                                  const __m128i* k) {
  const __m128i p = pin(_mm_xor_si128(_mm_xor_si128(y[2], y[3]), k[1]));
  const __m128i v = pin(_mm_xor_si128(p, x0));
  if constexpr (kPendingWord<S>) {
    u = pin(_mm_xor_si128(S::next_input(u, v), c));
    y[0] = p;
  } else if constexpr (requires { S::next_input(u, v); }) {
    u = pin(_mm_xor_si128(S::next_input(u, v), c));
    y[0] = _mm_xor_si128(p, u);
  } else {
    __m128i y0 = x0;
    u = pin(_mm_xor_si128(S::round(u, v, y0), c));
    y[0] = _mm_xor_si128(y0, c);
  }
}

template <class S>
VORKA_SM4_INLINE void serial_cbc(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                                 uint8_t* out, size_t n) {
  const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  // Round keys in the image, with the S-box input constant folded in, each in all four lanes; one
  // spare entry, read by the last round for a next input that is never used.
  __m128i k[33];
  for (int i = 0; i < 32; i += 4) {
    const __m128i w = S::key_image(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + i)));
    k[i] = _mm_shuffle_epi32(w, 0x00);
    k[i + 1] = _mm_shuffle_epi32(w, 0x55);
    k[i + 2] = _mm_shuffle_epi32(w, 0xAA);
    k[i + 3] = _mm_shuffle_epi32(w, 0xFF);
  }
  k[32] = _mm_setzero_si128();
  // The chaining value stays in the image from one block to the next: c[j] is word j of the
  // previous ciphertext (of the IV at first). Only the stored copy leaves the image, off the chain
  // from one block's last rounds to the next block's first ones.
  __m128i c[4];
  block_image<S>(iv, c);
  for (; n; --n, in += 16, out += 16) {
    __m128i x[4];
    block_image<S>(in, x);
    __m128i y[4] = {x[0], _mm_xor_si128(x[1], c[1]), _mm_xor_si128(x[2], c[2]),
                    _mm_xor_si128(x[3], c[3])};
    // c[3], c[2], c[1] come from the previous block's rounds 29, 30, 31 in that order, c[0] from
    // its round 32 (see first_round).
    const __m128i pre = pin(_mm_xor_si128(_mm_xor_si128(x[1], x[2]), _mm_xor_si128(x[3], k[0])));
    __m128i u = pin(_mm_xor_si128(pin(_mm_xor_si128(pin(_mm_xor_si128(pre, c[3])), c[2])), c[1]));
    first_round<S>(y, x[0], c[0], u, k);
    serial_round<S, 1>(y, u, k + 1);
    serial_round<S, 2>(y, u, k + 2);
    serial_round<S, 3>(y, u, k + 3);
    for (int r = 4; r < 32; r += 4) {
      serial_round<S, 0>(y, u, k + r);
      serial_round<S, 1>(y, u, k + r + 1);
      serial_round<S, 2>(y, u, k + r + 2);
      serial_round<S, 3>(y, u, k + r + 3);
    }
    if constexpr (kPendingWord<S>) y[3] = _mm_xor_si128(y[3], u);
    // The output block is the words in reverse order: lane j of `words` is y[3 - j].
    c[0] = y[3];
    c[1] = y[2];
    c[2] = y[1];
    c[3] = y[0];
    const __m128i words = _mm_unpacklo_epi64(_mm_unpacklo_epi32(y[3], y[2]),
                                             _mm_unpacklo_epi32(y[1], y[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(S::from_image(words), bswap));
  }
  crypto::wipe_object(k);
}

}  // namespace
}  // namespace vorka::sm4::detail
