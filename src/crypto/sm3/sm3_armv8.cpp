// SM3 compression with the Armv8 SM3 instructions. Built with the SM3/SM4 extension enabled
// (sm3_flags.cmake) and only reached through the dispatcher in sm3.cpp after the CPU was checked.
//
// The working variables live in two vectors, A B C D as lanes 3 2 1 0 of one and E F G H as lanes
// 3 2 1 0 of the other, the order SM3TT1x and SM3TT2x read and write them. Per round:
//   SM3SS1   SS1 = rotl(rotl(A, 12) + E + rotl(T_j, j), 7), in lane 3;
//   SM3TT1x  TT1 = FF(A, B, C) + D + (SS1 ^ rotl(A, 12)) + W'_j,
//            then D C B A <- C rotl(B, 9) A TT1;
//   SM3TT2x  TT2 = GG(E, F, G) + H + SS1 + W_j, then H G F E <- G rotl(F, 19) E P0(TT2);
// with the A forms (XOR) for rounds 0..15 and the B forms (majority, choice) for 16..63; W_j and
// W'_j come from a lane, picked by the instruction's index, of a vector holding four of them.
// The message schedule grows four words at a time: SM3PARTW1 forms P1 of the first part of the
// recurrence, SM3PARTW2 adds rotl(W_{j-13}, 7) ^ W_{j-6} and the correction the fourth word needs
// because it depends on the first. The message and the state only pass through vector
// registers: no branch and no memory address depends on them.
#include "crypto/sm3/sm3_internal.h"

#ifdef VORKA_SM3_ARM64
#include <arm_neon.h>

#include "crypto/sm3/sm3_rounds.h"

#define VORKA_SM3_INLINE inline __attribute__((always_inline))

namespace vorka::sm3::detail {
namespace {

// W_{j..j+3} from the sixteen words before them: w0 = W_{j-16..j-13}, ..., w3 = W_{j-4..j-1}.
inline uint32x4_t expand(uint32x4_t w0, uint32x4_t w1, uint32x4_t w2, uint32x4_t w3) {
  const uint32x4_t w9 = vextq_u32(w1, w2, 3);   // W_{j-9..j-6}
  const uint32x4_t w6 = vextq_u32(w2, w3, 2);   // W_{j-6..j-3}
  const uint32x4_t w13 = vextq_u32(w0, w1, 3);  // W_{j-13..j-10}
  return vsm3partw2q_u32(vsm3partw1q_u32(w0, w9, w3), w6, w13);
}

// The working variables: D C B A in lanes 0..3 of abcd, H G F E in those of efgh.
struct State {
  uint32x4_t abcd, efgh;
};

// One round; the lane index of the TT instructions is an immediate, hence the template.
template <bool High, int Lane>
VORKA_SM3_INLINE void sm3_round(State& s, uint32x4_t w, uint32x4_t wp, uint32x4_t t) {
  const uint32x4_t ss1 = vsm3ss1q_u32(s.abcd, s.efgh, t);
  if constexpr (High) {
    s.abcd = vsm3tt1bq_u32(s.abcd, ss1, wp, Lane);
    s.efgh = vsm3tt2bq_u32(s.efgh, ss1, w, Lane);
  } else {
    s.abcd = vsm3tt1aq_u32(s.abcd, ss1, wp, Lane);
    s.efgh = vsm3tt2aq_u32(s.efgh, ss1, w, Lane);
  }
}

// Rounds J..J+3 and on to round 63, unrolled: W_{J..J+3} in w0 and the sixteen words after them
// in w1..w4 (those up to W_67, the last the rounds read).
template <int J>
VORKA_SM3_INLINE void rounds_from(State& s, uint32x4_t w0, uint32x4_t w1, uint32x4_t w2,
                                  uint32x4_t w3, uint32x4_t w4) {
  constexpr bool kHigh = J >= 16;
  const uint32x4_t wp = veorq_u32(w0, w1);  // W'_j = W_j ^ W_{j+4}
  // The constants rotl(T_j, j) for j = J..J+3; SM3SS1 reads lane 3 of its copy.
  const uint32x4_t t = vld1q_u32(kTrot.data() + J);
  sm3_round<kHigh, 0>(s, w0, wp, vdupq_laneq_u32(t, 0));
  sm3_round<kHigh, 1>(s, w0, wp, vdupq_laneq_u32(t, 1));
  sm3_round<kHigh, 2>(s, w0, wp, vdupq_laneq_u32(t, 2));
  sm3_round<kHigh, 3>(s, w0, wp, vdupq_laneq_u32(t, 3));
  if constexpr (J + 4 < 64) {
    uint32x4_t w5 = w4;
    if constexpr (J + 20 < 68) w5 = expand(w1, w2, w3, w4);
    rounds_from<J + 4>(s, w1, w2, w3, w4, w5);
  }
}

// Lanes 0..3 reversed: the state words in memory order are A B C D, the vector wants D C B A.
inline uint32x4_t reverse(uint32x4_t x) {
  const uint32x4_t r = vrev64q_u32(x);
  return vextq_u32(r, r, 2);
}

inline uint32x4_t load_words(const uint8_t* p) {
  return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p)));
}

}  // namespace

void compress_armv8(uint32_t state[8], const uint8_t* p, size_t nblocks) noexcept {
  State s{reverse(vld1q_u32(state)), reverse(vld1q_u32(state + 4))};
  for (; nblocks != 0; --nblocks, p += kBlockSize) {
    const State before = s;
    const uint32x4_t w0 = load_words(p), w1 = load_words(p + 16), w2 = load_words(p + 32),
                     w3 = load_words(p + 48);
    rounds_from<0>(s, w0, w1, w2, w3, expand(w0, w1, w2, w3));
    s.abcd = veorq_u32(s.abcd, before.abcd);
    s.efgh = veorq_u32(s.efgh, before.efgh);
  }
  vst1q_u32(state, reverse(s.abcd));
  vst1q_u32(state + 4, reverse(s.efgh));
}

}  // namespace vorka::sm3::detail
#endif
