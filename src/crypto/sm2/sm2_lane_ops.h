// The 512-bit operations of the lane sums (sm2_lanes_avx512.cpp): the AVX-512 intrinsics
// themselves, or, with VORKA_SM2_LANES_EMULATE, the same operations on eight 64-bit words in plain
// C++. The emulated form exists for the constant-time check: valgrind executes no AVX-512, so it
// checks this form, which has the same data flow, with every per-lane choice made by masks.
#pragma once
#include <cstdint>

// Forced inline for the vectors, so every field operation stays in registers; the emulated form
// leaves it to the compiler (fully inlined, it takes minutes to compile).
#if defined(VORKA_SM2_LANES_EMULATE)
#define VORKA_LANE_INLINE inline
#elif defined(_MSC_VER) && !defined(__clang__)
#define VORKA_LANE_INLINE __forceinline
#else
#define VORKA_LANE_INLINE inline __attribute__((always_inline))
#endif

#if !defined(VORKA_SM2_LANES_EMULATE)
#include <immintrin.h>
#endif

namespace vorka::sm2::detail {

#if !defined(VORKA_SM2_LANES_EMULATE)
#define VX(name) _mm512_##name
using V8 = __m512i;
using Mask8 = __mmask8;
#else
#define VX(name) emu8::name
using Mask8 = unsigned char;
namespace emu8 {
struct alignas(64) V {
  uint64_t w[8];
};
using u128 = unsigned __int128;
template <class F>
inline V map(const V& a, const V& b, F f) {
  V r;
  for (int i = 0; i < 8; ++i) r.w[i] = f(a.w[i], b.w[i]);
  return r;
}
inline V add_epi64(V a, V b) { return map(a, b, [](uint64_t x, uint64_t y) { return x + y; }); }
inline V sub_epi64(V a, V b) { return map(a, b, [](uint64_t x, uint64_t y) { return x - y; }); }
inline V and_si512(V a, V b) { return map(a, b, [](uint64_t x, uint64_t y) { return x & y; }); }
inline V or_si512(V a, V b) { return map(a, b, [](uint64_t x, uint64_t y) { return x | y; }); }
inline V srli_epi64(V a, int n) {
  for (auto& x : a.w) x >>= n;
  return a;
}
inline V slli_epi64(V a, int n) {
  for (auto& x : a.w) x <<= n;
  return a;
}
inline V srai_epi64(V a, int n) {
  for (auto& x : a.w) x = static_cast<uint64_t>(static_cast<int64_t>(x) >> n);
  return a;
}
constexpr uint64_t kM52 = (uint64_t{1} << 52) - 1;
inline V madd52lo_epu64(V acc, V a, V b) {
  for (int i = 0; i < 8; ++i) acc.w[i] += static_cast<uint64_t>(u128(a.w[i] & kM52) * (b.w[i] & kM52)) & kM52;
  return acc;
}
inline V madd52hi_epu64(V acc, V a, V b) {
  for (int i = 0; i < 8; ++i) acc.w[i] += static_cast<uint64_t>((u128(a.w[i] & kM52) * (b.w[i] & kM52)) >> 52);
  return acc;
}
inline V mask_blend_epi64(Mask8 m, V a, V b) {  // b in the lanes of m, by masks
  for (int i = 0; i < 8; ++i) {
    const uint64_t sel = 0 - static_cast<uint64_t>((m >> i) & 1);
    a.w[i] = (a.w[i] & ~sel) | (b.w[i] & sel);
  }
  return a;
}
inline V mask_mov_epi64(V src, Mask8 m, V a) { return mask_blend_epi64(m, src, a); }
inline Mask8 cmpeq_epi64_mask(V a, V b) {  // by arithmetic: the emulated compare must not branch
  unsigned m = 0;
  for (int i = 0; i < 8; ++i) {
    const uint64_t d = a.w[i] ^ b.w[i];
    m |= static_cast<unsigned>((~d & (d - 1)) >> 63) << i;
  }
  return static_cast<Mask8>(m);
}
inline V set1_epi64(long long x) {
  V r;
  for (auto& w : r.w) w = static_cast<uint64_t>(x);
  return r;
}
inline V setzero_si512() { return set1_epi64(0); }
inline V set_epi64(long long h, long long g, long long f, long long e, long long d, long long c, long long b,
                   long long a) {  // a in lane 0, as the intrinsic
  return V{{uint64_t(a), uint64_t(b), uint64_t(c), uint64_t(d), uint64_t(e), uint64_t(f), uint64_t(g), uint64_t(h)}};
}
inline V permutexvar_epi64(V idx, V a) {  // idx is public
  V r;
  for (int i = 0; i < 8; ++i) r.w[i] = a.w[idx.w[i] & 7];
  return r;
}
inline V unpacklo_epi64(V a, V b) {
  V r;
  for (int k = 0; k < 4; ++k) {
    r.w[2 * k] = a.w[2 * k];
    r.w[2 * k + 1] = b.w[2 * k];
  }
  return r;
}
inline V unpackhi_epi64(V a, V b) {
  V r;
  for (int k = 0; k < 4; ++k) {
    r.w[2 * k] = a.w[2 * k + 1];
    r.w[2 * k + 1] = b.w[2 * k + 1];
  }
  return r;
}
inline V shuffle_i64x2(V a, V b, int imm) {  // 128-bit blocks: two from a, two from b
  V r;
  for (int k = 0; k < 4; ++k) {
    const V& src = k < 2 ? a : b;
    const int blk = (imm >> (2 * k)) & 3;
    r.w[2 * k] = src.w[2 * blk];
    r.w[2 * k + 1] = src.w[2 * blk + 1];
  }
  return r;
}
inline V load_si512(const void* p) {
  V r;
  __builtin_memcpy(&r, p, sizeof r);
  return r;
}
inline V loadu_si512(const void* p) { return load_si512(p); }
inline void store_si512(void* p, V a) { __builtin_memcpy(p, &a, sizeof a); }
}  // namespace emu8
using V8 = emu8::V;
#endif

}  // namespace vorka::sm2::detail

