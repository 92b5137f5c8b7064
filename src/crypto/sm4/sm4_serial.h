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

template <class S, int A>
VORKA_SM4_INLINE void serial_round(__m128i (&y)[4], __m128i& u, const __m128i* k) {
  const __m128i p = pin(_mm_xor_si128(_mm_xor_si128(y[(A + 2) & 3], y[(A + 3) & 3]), k[1]));
  const __m128i v = pin(_mm_xor_si128(p, y[A]));
  if constexpr (requires { S::next_input(u, v); }) {
    u = S::next_input(u, v);
    y[A] = _mm_xor_si128(p, u);
  } else {
    u = S::round(u, v, y[A]);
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
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (; n; --n, in += 16, out += 16) {
    const __m128i x = _mm_shuffle_epi8(
        _mm_xor_si128(chain, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))), bswap);
    const __m128i w = S::to_image(x);
    __m128i y[4] = {_mm_shuffle_epi32(w, 0x00), _mm_shuffle_epi32(w, 0x55),
                    _mm_shuffle_epi32(w, 0xAA), _mm_shuffle_epi32(w, 0xFF)};
    __m128i u = _mm_xor_si128(_mm_xor_si128(y[1], y[2]), _mm_xor_si128(y[3], k[0]));
    for (int r = 0; r < 32; r += 4) {
      serial_round<S, 0>(y, u, k + r);
      serial_round<S, 1>(y, u, k + r + 1);
      serial_round<S, 2>(y, u, k + r + 2);
      serial_round<S, 3>(y, u, k + r + 3);
    }
    // The output block is the words in reverse order: lane j of `words` is y[3 - j].
    const __m128i words = _mm_unpacklo_epi64(_mm_unpacklo_epi32(y[3], y[2]),
                                             _mm_unpacklo_epi32(y[1], y[0]));
    chain = _mm_shuffle_epi8(S::from_image(words), bswap);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chain);
  }
  crypto::wipe_object(k);
}

}  // namespace
}  // namespace vorka::sm4::detail
