// Private to the sm3*.cpp files: the scalar round function, shared so that each code path can be
// compiled with its own instruction-set flags. Everything sits in an unnamed namespace on purpose:
// every file that includes this gets its own copy built with its own flags, so the linker can never
// merge an AVX-compiled copy into the baseline path.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/common.h"
#include "crypto/sm3/sm3.h"

namespace vorka::sm3 {
namespace {

using crypto::load_be32;
using crypto::store_be32;
using crypto::rotl32;
inline uint32_t p0(uint32_t x) noexcept { return x ^ rotl32(x, 9) ^ rotl32(x, 17); }
inline uint32_t p1(uint32_t x) noexcept { return x ^ rotl32(x, 15) ^ rotl32(x, 23); }

// Round constant of round j already rotated left by j mod 32, as every round uses it.
constexpr std::array<uint32_t, 64> make_rotated_constants() {
  std::array<uint32_t, 64> t{};
  for (int j = 0; j < 64; ++j) t[j] = std::rotl(j < 16 ? kT0 : kT16, j % 32);
  return t;
}
inline constexpr std::array<uint32_t, 64> kTrot = make_rotated_constants();

// Keeps the compiler from re-associating a sum: the value is computed as written and then used as
// one operand. The rounds are bound by the latency of the chain from E to the next E, and the
// additions below are grouped so that everything not waiting on the newest E is summed first.
#if defined(__GNUC__)
#define VORKA_SM3_PIN(x) __asm__("" : "+r"(x))
#else
#define VORKA_SM3_PIN(x) ((void)0)
#endif

// One round with the working variables renamed instead of shifted: the new A is written into D's
// variable and the new E into H's, B and F are rotated in place, and the caller passes the names
// one position along for the next round. `w` is W_j and `wp` is W'_j = W_j ^ W_{j+4}.
//
// The critical path is e -> SS1 -> TT2 -> P0 -> next e, so e is added last in SS1 (A is ready
// earlier than E in steady state) and the terms of TT2 that depend on e only through one AND or XOR
// are summed before SS1 arrives.
//
// For rounds 16..63 the boolean functions are written as sums of two terms with disjoint bits:
//   majority(a,b,c) = (a & (b ^ c)) + (b & c)   and   choose(e,f,g) = (e & f) + (~e & g).
// That turns them into more operands of the additions already there, and only one AND per function
// waits on the newest value (a or e). FF and GG name the boolean functions' terms: each expands to
// operands for the sums below, not to one parenthesised value, so the sums keep their grouping.
#define VORKA_SM3_FF_LOW(a, b, c) (a ^ (b ^ c))
#define VORKA_SM3_GG_LOW(e, f, g) (e ^ (f ^ g))
#define VORKA_SM3_FF_HIGH(a, b, c) (b & c) + (a & (b ^ c))
#define VORKA_SM3_GG_HIGH(e, f, g) (~e & g) + (e & f)
#define VORKA_SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j, w, wp) \
  do {                                                             \
    const uint32_t a12_ = rotl32(a, 12);                             \
    uint32_t a12k_ = a12_ + kTrot[j];                              \
    VORKA_SM3_PIN(a12k_);                                          \
    const uint32_t ss1_ = rotl32(a12k_ + e, 7);                      \
    const uint32_t ss2_ = ss1_ ^ a12_;                             \
    uint32_t t1_ = d + (wp) + FF(a, b, c);                         \
    uint32_t t2_ = h + (w) + GG(e, f, g);                          \
    VORKA_SM3_PIN(t1_);                                            \
    VORKA_SM3_PIN(t2_);                                            \
    d = t1_ + ss2_;                                                \
    h = p0(t2_ + ss1_);                                            \
    b = rotl32(b, 9);                                                \
    f = rotl32(f, 19);                                               \
  } while (0)
// Rounds 0..15 and 16..63. (Named parameters rather than __VA_ARGS__: MSVC's traditional
// preprocessor passes forwarded variadic arguments on as one.)
#define VORKA_SM3_ROUND_LOW(a, b, c, d, e, f, g, h, j, w, wp) \
  VORKA_SM3_ROUND(VORKA_SM3_FF_LOW, VORKA_SM3_GG_LOW, a, b, c, d, e, f, g, h, j, w, wp)
#define VORKA_SM3_ROUND_HIGH(a, b, c, d, e, f, g, h, j, w, wp) \
  VORKA_SM3_ROUND(VORKA_SM3_FF_HIGH, VORKA_SM3_GG_HIGH, a, b, c, d, e, f, g, h, j, w, wp)

// Four rounds starting at round j; after four renamings the names are back where they started.
#define VORKA_SM3_ROUNDS4(R, j, W, WP)                                   \
  R(A, B, C, D, E, F, G, H, (j) + 0, W((j) + 0), WP((j) + 0));           \
  R(D, A, B, C, H, E, F, G, (j) + 1, W((j) + 1), WP((j) + 1));           \
  R(C, D, A, B, G, H, E, F, (j) + 2, W((j) + 2), WP((j) + 2));           \
  R(B, C, D, A, F, G, H, E, (j) + 3, W((j) + 3), WP((j) + 3))
#define VORKA_SM3_ROUNDS8(R, j, W, WP) \
  VORKA_SM3_ROUNDS4(R, j, W, WP);      \
  VORKA_SM3_ROUNDS4(R, (j) + 4, W, WP)

// Portable compression: the schedule is kept as a 16-word window (index mod 16) and each word is
// expanded in the round that first needs it (round j needs W_{j+4} for W'_j), so the expansion
// work fills the gaps in the rounds' dependency chain. Full unrolling makes every index a constant.
inline void compress_portable(uint32_t state[8], const uint8_t* p, size_t nblocks) noexcept {
  for (; nblocks != 0; --nblocks, p += kBlockSize) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_be32(p + 4 * i);
    uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    uint32_t E = state[4], F = state[5], G = state[6], H = state[7];
// W_{j+4} is produced when round j runs (for j >= 12); it overwrites W_{j-12} in the window,
// which no later round reads.
#define VORKA_EXPAND(j)                                                                   \
  (((j) + 4 >= 16) ? (x[((j) + 4) & 15] = p1(x[((j) + 4) & 15] ^ x[((j) + 11) & 15] ^    \
                                             rotl32(x[((j) + 1) & 15], 15)) ^              \
                                          rotl32(x[((j) + 7) & 15], 7) ^ x[((j) + 14) & 15]) \
                   : x[((j) + 4) & 15])
#define VORKA_W(j) x[(j) & 15]
#define VORKA_WP(j) (x[(j) & 15] ^ VORKA_EXPAND(j))
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_LOW, 0, VORKA_W, VORKA_WP);
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_LOW, 8, VORKA_W, VORKA_WP);
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_HIGH, 16, VORKA_W, VORKA_WP);
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_HIGH, 24, VORKA_W, VORKA_WP);
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_HIGH, 32, VORKA_W, VORKA_WP);
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_HIGH, 40, VORKA_W, VORKA_WP);
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_HIGH, 48, VORKA_W, VORKA_WP);
    VORKA_SM3_ROUNDS8(VORKA_SM3_ROUND_HIGH, 56, VORKA_W, VORKA_WP);
#undef VORKA_EXPAND
#undef VORKA_W
#undef VORKA_WP
    state[0] ^= A; state[1] ^= B; state[2] ^= C; state[3] ^= D;
    state[4] ^= E; state[5] ^= F; state[6] ^= G; state[7] ^= H;
  }
}

}  // namespace
}  // namespace vorka::sm3
