// Private to the x86 sm3 files (sm3_x86_avx2.cpp, sm3_x86_avx512.cpp): the vector code shared by
// both, written once. The including file defines VORKA_SM3_AVX512 to 0 or 1 before including; with
// 1 the rotations and three-way XORs use the AVX-512 instructions that do them in one step, and the
// many-stream code uses 512-bit vectors. The file then publishes compress_entry, kdf_entry and
// kLanes as its detail::VectorPath (sm3_internal.h).
// Like sm3_rounds.h, everything is in an unnamed namespace so each file keeps its own copy,
// compiled with its own flags.
#pragma once
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "crypto/sm3/sm3_internal.h"
#include "crypto/sm3/sm3_rounds.h"

#if !defined(VORKA_SM3_AVX512)
#error "define VORKA_SM3_AVX512 before including sm3_x86.h"
#endif

#if defined(_MSC_VER)
#define VORKA_SM3_INLINE __forceinline
#else
#define VORKA_SM3_INLINE inline __attribute__((always_inline))
#endif

namespace vorka::sm3 {
namespace {

// ---------------------------------------------------------------------------------------------
// Single stream: the blocks are taken two at a time and the message schedules of both (W and W')
// are expanded at once in 256-bit registers, one block in each 128-bit half, four words per step.
// The byte shifts of the expansion stay within a half, so the blocks never mix, and a pair costs
// the vector instructions one block used to (without AVX-512's rotations that was a quarter of the
// instructions per round). The scalar rounds read W and W' from the stack as memory operands of
// their additions; they stay scalar, as one block depends on the previous one.

template <int N>
VORKA_SM3_INLINE __m256i rol256(__m256i x) {
#if VORKA_SM3_AVX512
  return _mm256_rol_epi32(x, N);
#else
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
#endif
}

VORKA_SM3_INLINE __m256i xor3_256(__m256i a, __m256i b, __m256i c) {
#if VORKA_SM3_AVX512
  return _mm256_ternarylogic_epi32(a, b, c, 0x96);
#else
  return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
#endif
}

VORKA_SM3_INLINE __m256i p1_256(__m256i x) {
#if VORKA_SM3_AVX512
  return xor3_256(x, rol256<15>(x), rol256<23>(x));
#else
  // A rotation is three instructions here, but one by a whole byte is a single byte shuffle:
  // rotl(x, 23) is rotl(rotl(x, 15), 8).
  const __m256i rotl8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                         3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  const __m256i r15 = rol256<15>(x);
  return xor3_256(x, r15, _mm256_shuffle_epi8(r15, rotl8));
#endif
}

// The schedules of two blocks side by side: group g holds words 4g .. 4g+3 of the first block, then
// the same words of the second.
struct PairSchedule {
  alignas(16) uint32_t w[17 * 8];   // W_0 .. W_67
  alignas(16) uint32_t wp[16 * 8];  // W'_0 .. W'_63
};

// Stores one group as two 128-bit halves: GCC aligns a local written by a 256-bit store to 32
// bytes, and the realigned stack costs the rounds a register.
VORKA_SM3_INLINE void store_group(uint32_t* dst, __m256i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
  _mm_store_si128(reinterpret_cast<__m128i*>(dst + 4), _mm256_extracti128_si256(v, 1));
}

// Without this the compiler forwards the stored schedule words straight from the vector registers
// with vpextrd, which costs more than the store and the memory operands of the scalar additions.
VORKA_SM3_INLINE void schedule_barrier(PairSchedule& sc) {
#if defined(_MSC_VER)
  (void)sc;
  _ReadWriteBarrier();
#else
  __asm__ volatile("" : : "r"(&sc) : "memory");
#endif
}

// The schedule window of both blocks: x0..x3 hold w[k-16 .. k-1] in four groups of four.
struct Window {
  __m256i x0, x1, x2, x3;
};

// Makes w[k .. k+3] of both blocks from the window, stores them and w'[k-4 .. k-1], and slides the
// window on.
VORKA_SM3_INLINE void expand4(Window& s, PairSchedule& sc, int k) {
  const __m256i w9 = _mm256_alignr_epi8(s.x2, s.x1, 12);   // w[k-9 .. k-6]
  const __m256i w13 = _mm256_alignr_epi8(s.x1, s.x0, 12);  // w[k-13 .. k-10]
  const __m256i w6 = _mm256_alignr_epi8(s.x3, s.x2, 8);    // w[k-6 .. k-3]
  const __m256i w3 = _mm256_srli_si256(s.x3, 4);           // w[k-3 .. k-1], and 0 for w[k]
  __m256i r = p1_256(xor3_256(s.x0, w9, rol256<15>(w3)));
  r = xor3_256(r, rol256<7>(w13), w6);
  // Lane 3 was computed without its rotl(w[k], 15) term, as w[k] was not known yet. The expansion
  // is linear over XOR, so add P1(rotl(w[k], 15)) to that lane now.
  const __m256i fix = rol256<15>(_mm256_slli_si256(r, 12));
  r = _mm256_xor_si256(r, p1_256(fix));
  store_group(sc.w + 2 * k, r);
  store_group(sc.wp + 2 * (k - 4), _mm256_xor_si256(s.x3, r));
  schedule_barrier(sc);
  s.x0 = s.x1;
  s.x1 = s.x2;
  s.x2 = s.x3;
  s.x3 = r;
}

// Loads the blocks at p and q (q is p when only one is left) into the window, and stores their
// first sixteen W and first twelve W'.
VORKA_SM3_INLINE Window load_pair(PairSchedule& sc, const uint8_t* p, const uint8_t* q) {
  const __m256i bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  __m256i x[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i));
    x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
    store_group(sc.w + 8 * i, x[i]);
  }
  for (int i = 0; i < 3; ++i) store_group(sc.wp + 8 * i, _mm256_xor_si256(x[i], x[i + 1]));
  schedule_barrier(sc);
  return Window{x[0], x[1], x[2], x[3]};
}

#if defined(__GNUC__)
// With GCC and Clang the round is written out in assembly, for two things the compiler does not
// keep: the instruction order and the register count.
// - Order: the core binds each instruction to an execution port when it enters and runs the
//   oldest ready one first, so what sits early in the stream wins when two want one port. The
//   chain from E to the next E comes first: h + W_j, GG, SS1, the sum into h and P0; then the A
//   side (W'_j, FF, SS2 into d), whose result has two steps to spare; the rotations of b and f
//   last. In the order the C++ code gives, the rounds ran 10% slower.
// - P0 takes rotl(x, 17) as rotl(rotl(x, 9), 8). Its two rotations then run one after the other,
//   as the two XORs do anyway, with no loss of latency, and do not both want the two rotating
//   ports in the step where the next round's rotl(a, 12) wants one too.
// - Registers: the eight working variables and three temporaries, so the compiler never spills.
// Macro parameters are upper case here so that they do not replace the operand names in brackets.
template <int J>
inline constexpr int32_t kTrotImm = static_cast<int32_t>(kTrot[J]);
// GG of rounds 0..15 and 16..63, into t2.
#define VORKA_SM3_ASM_GG_LOW  \
  "movl %[f], %[t2]\n\t"      \
  "xorl %[g], %[t2]\n\t"      \
  "xorl %[e], %[t2]\n\t"
#define VORKA_SM3_ASM_GG_HIGH \
  "movl %[f], %[t2]\n\t"      \
  "xorl %[g], %[t2]\n\t"      \
  "andl %[e], %[t2]\n\t"      \
  "xorl %[g], %[t2]\n\t"
// FF of rounds 0..15 and 16..63, added into d; rounds 16..63 add it as two terms with disjoint
// bits, (b & c) + (a & (b ^ c)).
#define VORKA_SM3_ASM_FF_LOW  \
  "movl %[b], %[t1]\n\t"      \
  "xorl %[c], %[t1]\n\t"      \
  "xorl %[a], %[t1]\n\t"      \
  "addl %[t1], %[d]\n\t"
#define VORKA_SM3_ASM_FF_HIGH \
  "movl %[b], %[t1]\n\t"      \
  "andl %[c], %[t1]\n\t"      \
  "addl %[t1], %[d]\n\t"      \
  "movl %[b], %[t1]\n\t"      \
  "xorl %[c], %[t1]\n\t"      \
  "andl %[a], %[t1]\n\t"      \
  "addl %[t1], %[d]\n\t"
#define VORKA_SM3_ASM_ROUND(GG, FF, A, B, C, D, E, F, G, H, J, W, WP)                      \
  do {                                                                                     \
    uint32_t t0_, t1_, t2_;                                                                \
    __asm__("addl %[w], %[h]\n\t"                   /* h + W_j */                          \
            GG                                                                             \
            "addl %[t2], %[h]\n\t"                  /* h + W_j + GG */                     \
            "rorxl $20, %[a], %[t0]\n\t"            /* rotl(a, 12) */                      \
            "leal %c[k](%q[t0], %q[e]), %[t1]\n\t"  /* rotl(a, 12) + e + rotl(T_j, j) */   \
            "rorxl $25, %[t1], %[t1]\n\t"           /* SS1 */                              \
            "addl %[t1], %[h]\n\t"                  /* TT2 */                              \
            "xorl %[t1], %[t0]\n\t"                 /* SS2 */                              \
            "rorxl $23, %[h], %[t1]\n\t"            /* rotl(TT2, 9) */                     \
            "rorxl $24, %[t1], %[t2]\n\t"           /* rotl(TT2, 17) */                    \
            "xorl %[t1], %[h]\n\t"                                                         \
            "xorl %[t2], %[h]\n\t"                  /* P0(TT2): the new e */               \
            "addl %[wp], %[d]\n\t"                  /* d + W'_j */                         \
            FF                                      /* d + W'_j + FF */                    \
            "addl %[t0], %[d]\n\t"                  /* TT1: the new a */                   \
            "rorxl $23, %[b], %[b]\n\t"             /* rotl(b, 9) */                       \
            "rorxl $13, %[f], %[f]\n\t"             /* rotl(f, 19) */                      \
            : [b] "+r"(B), [d] "+r"(D), [f] "+r"(F), [h] "+r"(H), [t0] "=&r"(t0_),        \
              [t1] "=&r"(t1_), [t2] "=&r"(t2_)                                             \
            : [a] "r"(A), [c] "r"(C), [e] "r"(E), [g] "r"(G), [w] "m"(W), [wp] "m"(WP),    \
              [k] "n"(kTrotImm<J>)                                                         \
            : "cc");                                                                       \
  } while (0)
#define VORKA_SM3_X86_ROUND_LOW(A, B, C, D, E, F, G, H, J, W, WP) \
  VORKA_SM3_ASM_ROUND(VORKA_SM3_ASM_GG_LOW, VORKA_SM3_ASM_FF_LOW, A, B, C, D, E, F, G, H, J, W, WP)
#define VORKA_SM3_X86_ROUND_HIGH(A, B, C, D, E, F, G, H, J, W, WP) \
  VORKA_SM3_ASM_ROUND(VORKA_SM3_ASM_GG_HIGH, VORKA_SM3_ASM_FF_HIGH, A, B, C, D, E, F, G, H, J, W, WP)
#else
// Elsewhere (MSVC has no inline assembly for x86-64) the round is VORKA_SM3_ROUND of
// sm3_rounds.h (same renaming, same grouping around the chain from E to the next E), with GG of
// rounds 16..63 as ((f ^ g) & e) ^ g: three instructions and no copies, against four and two
// register copies for the two-term sum without ANDN; either way the sum that feeds P0 is ready four
// steps after E. FF of rounds 16..63 stays the two-term sum, so only one AND waits on the newest A.
#define VORKA_SM3_X86_GG_HIGH(e, f, g) (((f ^ g) & e) ^ g)
#define VORKA_SM3_X86_ROUND_LOW(a, b, c, d, e, f, g, h, j, w, wp) \
  VORKA_SM3_ROUND_LOW(a, b, c, d, e, f, g, h, j, w, wp)
#define VORKA_SM3_X86_ROUND_HIGH(a, b, c, d, e, f, g, h, j, w, wp) \
  VORKA_SM3_ROUND(VORKA_SM3_FF_HIGH, VORKA_SM3_X86_GG_HIGH, a, b, c, d, e, f, g, h, j, w, wp)
#endif

// The chaining value A..H.
struct Words {
  uint32_t a, b, c, d, e, f, g, h;
};

// The 64 rounds of block b (0 or 1) of the pair. For the first block the expansion of both runs
// eight words ahead of the rounds, in the same instruction stream, so the out-of-order core
// overlaps its dependency chain with the rounds' instead of running it first (run first, it filled
// the scheduler with instructions waiting on it, and the rounds went 10% slower).
template <bool kExpand>
VORKA_SM3_INLINE void compress_one(Words& v, PairSchedule& sc, Window& s, size_t b) {
  const uint32_t* w = sc.w + 4 * b;
  const uint32_t* wp = sc.wp + 4 * b;
  uint32_t A = v.a, B = v.b, C = v.c, D = v.d, E = v.e, F = v.f, G = v.g, H = v.h;
#define VORKA_W(i) w[((i) >> 2) * 8 + ((i) & 3)]
#define VORKA_WP(i) wp[((i) >> 2) * 8 + ((i) & 3)]
  // Rounds j..j+3 read w' up to j+3, i.e. w up to j+7; the step before them makes w[j+8..j+11].
#define VORKA_GROUP(R, j)                                         \
  if (kExpand && (j) >= 8 && (j) <= 56) expand4(s, sc, (j) + 8); \
  VORKA_SM3_ROUNDS4(R, j, VORKA_W, VORKA_WP)
  VORKA_GROUP(VORKA_SM3_X86_ROUND_LOW, 0);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_LOW, 4);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_LOW, 8);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_LOW, 12);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 16);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 20);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 24);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 28);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 32);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 36);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 40);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 44);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 48);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 52);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 56);
  VORKA_GROUP(VORKA_SM3_X86_ROUND_HIGH, 60);
#undef VORKA_GROUP
#undef VORKA_W
#undef VORKA_WP
  v.a ^= A; v.b ^= B; v.c ^= C; v.d ^= D; v.e ^= E; v.f ^= F; v.g ^= G; v.h ^= H;
}

VORKA_SM3_INLINE void compress_expanded(uint32_t state[8], const uint8_t* p, size_t nblocks) {
  PairSchedule sc;
  // The chaining value stays in locals from block to block: stored back to state after every
  // block, it went through memory (the schedule barriers make the compiler reload it), and the
  // store-to-load forwarding sat on the chain from one block's last E to the next one's first.
  Words v{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
  while (nblocks != 0) {
    // A block takes about 450 cycles and the core runs only a quarter block ahead, less than a
    // load from memory takes; on a message larger than the caches the hardware prefetcher did
    // not keep up (7% slower). Eight blocks ahead; a prefetch past the end of the message is
    // harmless.
    _mm_prefetch(reinterpret_cast<const char*>(p + 8 * kBlockSize), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + 9 * kBlockSize), _MM_HINT_T0);
    const size_t n = nblocks >= 2 ? 2 : 1;
    Window s = load_pair(sc, p, p + (n - 1) * kBlockSize);
    compress_one<true>(v, sc, s, 0);
    if (n == 2) compress_one<false>(v, sc, s, 1);
    p += n * kBlockSize;
    nblocks -= n;
  }
  state[0] = v.a; state[1] = v.b; state[2] = v.c; state[3] = v.d;
  state[4] = v.e; state[5] = v.f; state[6] = v.g; state[7] = v.h;
}

// ---------------------------------------------------------------------------------------------
// Many streams: the key derivation compresses the same tail again and again with only the counter
// changed, so the digests are independent and each vector lane computes one of them. The eight
// state words and the sixteen-word schedule window are vectors of per-lane words.

#if VORKA_SM3_AVX512
using Vec = __m512i;
inline constexpr size_t kLanes = 16;
VORKA_SM3_INLINE Vec vset1(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
VORKA_SM3_INLINE Vec vadd(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
VORKA_SM3_INLINE Vec vxor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
VORKA_SM3_INLINE Vec vor(Vec a, Vec b) { return _mm512_or_si512(a, b); }
template <int N>
VORKA_SM3_INLINE Vec vrol(Vec x) { return _mm512_rol_epi32(x, N); }
VORKA_SM3_INLINE Vec vxor3(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
VORKA_SM3_INLINE Vec vmaj(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0xE8); }
VORKA_SM3_INLINE Vec vchoose(Vec e, Vec f, Vec g) { return _mm512_ternarylogic_epi32(e, f, g, 0xCA); }
// Counter offset of each lane: the order store_digests() writes the lanes out in, inverted, so
// that consecutive counters land in consecutive output slots.
VORKA_SM3_INLINE Vec vlane_index() {
  return _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}
VORKA_SM3_INLINE Vec vsrl(Vec x, int n) { return _mm512_srli_epi32(x, static_cast<unsigned>(n)); }
VORKA_SM3_INLINE Vec vsll(Vec x, int n) { return _mm512_slli_epi32(x, static_cast<unsigned>(n)); }
// Byte swap without AVX-512BW: bytes 0 and 2 come from a left rotation by 8, bytes 1 and 3 from
// one by 24; the ternary-logic select merges them.
VORKA_SM3_INLINE Vec vbswap(Vec x) {
  return _mm512_ternarylogic_epi32(vset1(0x00FF00FFu), _mm512_rol_epi32(x, 8),
                                   _mm512_rol_epi32(x, 24), 0xCA);
}
VORKA_SM3_INLINE Vec vunpacklo32(Vec a, Vec b) { return _mm512_unpacklo_epi32(a, b); }
VORKA_SM3_INLINE Vec vunpackhi32(Vec a, Vec b) { return _mm512_unpackhi_epi32(a, b); }
VORKA_SM3_INLINE Vec vunpacklo64(Vec a, Vec b) { return _mm512_unpacklo_epi64(a, b); }
VORKA_SM3_INLINE Vec vunpackhi64(Vec a, Vec b) { return _mm512_unpackhi_epi64(a, b); }
// For store_digests(): u[i] holds words 0..3 and u[i + 4] words 4..7 of lanes i, i + 4, i + 8,
// i + 12 (one per 128-bit part); one two-source permutation forms two whole digests per 64-byte
// store, lanes (i, i + 4) and (i + 8, i + 12), which vlane_index() made consecutive counters.
VORKA_SM3_INLINE void store_joined(const Vec u[8], uint8_t* out) {
  const Vec lo = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const Vec hi = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  for (int i = 0; i < 4; ++i) {
    _mm512_storeu_si512(out + 128 * i, _mm512_permutex2var_epi64(u[i], lo, u[i + 4]));
    _mm512_storeu_si512(out + 128 * i + 64, _mm512_permutex2var_epi64(u[i], hi, u[i + 4]));
  }
}
#else
using Vec = __m256i;
inline constexpr size_t kLanes = 8;
VORKA_SM3_INLINE Vec vset1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
VORKA_SM3_INLINE Vec vadd(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
VORKA_SM3_INLINE Vec vxor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
VORKA_SM3_INLINE Vec vor(Vec a, Vec b) { return _mm256_or_si256(a, b); }
template <int N>
VORKA_SM3_INLINE Vec vrol(Vec x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}
VORKA_SM3_INLINE Vec vxor3(Vec a, Vec b, Vec c) { return vxor(vxor(a, b), c); }
// majority = (a & (b ^ c)) ^ (b & c);  choose = ((f ^ g) & e) ^ g
VORKA_SM3_INLINE Vec vmaj(Vec a, Vec b, Vec c) {
  return vxor(_mm256_and_si256(a, vxor(b, c)), _mm256_and_si256(b, c));
}
VORKA_SM3_INLINE Vec vchoose(Vec e, Vec f, Vec g) { return vxor(_mm256_and_si256(vxor(f, g), e), g); }
// Counter offset of each lane: the order store_digests() writes the lanes out in, inverted.
VORKA_SM3_INLINE Vec vlane_index() { return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7); }
VORKA_SM3_INLINE Vec vsrl(Vec x, int n) { return _mm256_srli_epi32(x, n); }
VORKA_SM3_INLINE Vec vsll(Vec x, int n) { return _mm256_slli_epi32(x, n); }
VORKA_SM3_INLINE Vec vbswap(Vec x) {
  const __m256i m = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                     3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(x, m);
}
VORKA_SM3_INLINE Vec vunpacklo32(Vec a, Vec b) { return _mm256_unpacklo_epi32(a, b); }
VORKA_SM3_INLINE Vec vunpackhi32(Vec a, Vec b) { return _mm256_unpackhi_epi32(a, b); }
VORKA_SM3_INLINE Vec vunpacklo64(Vec a, Vec b) { return _mm256_unpacklo_epi64(a, b); }
VORKA_SM3_INLINE Vec vunpackhi64(Vec a, Vec b) { return _mm256_unpackhi_epi64(a, b); }
// For store_digests(): u[i] holds words 0..3 and u[i + 4] words 4..7 of lanes i and i + 4 (one per
// 128-bit half); joining the halves gives whole digests for lanes i and i + 4, which vlane_index()
// made consecutive counters.
VORKA_SM3_INLINE void store_joined(const Vec u[8], uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * i),
                        _mm256_permute2x128_si256(u[i], u[i + 4], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * i + 32),
                        _mm256_permute2x128_si256(u[i], u[i + 4], 0x31));
  }
}
#endif

// Writes the kLanes digests, s[i] holding word i of every lane. Two rounds of unpacking transpose
// the words within each 128-bit part, so that u[i] holds words 0..3 and u[i + 4] words 4..7 of
// one lane per part; store_joined() puts the parts together.
VORKA_SM3_INLINE void store_digests(const Vec s[8], uint8_t* out) {
  Vec t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    const Vec a = vbswap(s[i]), b = vbswap(s[i + 1]);
    t[i] = vunpacklo32(a, b);
    t[i + 1] = vunpackhi32(a, b);
  }
  for (int half = 0; half < 2; ++half) {
    const Vec* th = t + 4 * half;
    u[4 * half + 0] = vunpacklo64(th[0], th[2]);
    u[4 * half + 1] = vunpackhi64(th[0], th[2]);
    u[4 * half + 2] = vunpacklo64(th[1], th[3]);
    u[4 * half + 3] = vunpackhi64(th[1], th[3]);
  }
  store_joined(u, out);
}

VORKA_SM3_INLINE Vec vp0(Vec x) { return vxor3(x, vrol<9>(x), vrol<17>(x)); }
VORKA_SM3_INLINE Vec vp1(Vec x) { return vxor3(x, vrol<15>(x), vrol<23>(x)); }

// Round J across the lanes, with the schedule window x (index mod 16) expanded four words ahead,
// as in the portable code.
template <int J>
VORKA_SM3_INLINE void lane_round(Vec* x, Vec a, Vec& b, Vec c, Vec& d, Vec e, Vec& f, Vec g,
                                 Vec& h) {
  constexpr int k = J + 4;
  if constexpr (k >= 16 && k < 68) {
    x[k & 15] = vxor3(vp1(vxor3(x[k & 15], x[(k + 7) & 15], vrol<15>(x[(k + 13) & 15]))),
                      vrol<7>(x[(k + 3) & 15]), x[(k + 10) & 15]);
  }
  const Vec w = x[J & 15];
  const Vec wp = vxor(w, x[k & 15]);
  const Vec a12 = vrol<12>(a);
  const Vec ss1 = vrol<7>(vadd(vadd(a12, vset1(kTrot[J])), e));
  const Vec ss2 = vxor(ss1, a12);
  Vec ff, gg;
  if constexpr (J < 16) {
    ff = vxor3(a, b, c);
    gg = vxor3(e, f, g);
  } else {
    ff = vmaj(a, b, c);
    gg = vchoose(e, f, g);
  }
  d = vadd(vadd(vadd(ff, d), wp), ss2);
  h = vp0(vadd(vadd(vadd(gg, h), w), ss1));
  b = vrol<9>(b);
  f = vrol<19>(f);
}

#define VORKA_SM3_LANE_ROUNDS4(j)                        \
  lane_round<(j) + 0>(x, A, B, C, D, E, F, G, H);        \
  lane_round<(j) + 1>(x, D, A, B, C, H, E, F, G);        \
  lane_round<(j) + 2>(x, C, D, A, B, G, H, E, F);        \
  lane_round<(j) + 3>(x, B, C, D, A, F, G, H, E)
#define VORKA_SM3_LANE_ROUNDS16(j) \
  VORKA_SM3_LANE_ROUNDS4(j);       \
  VORKA_SM3_LANE_ROUNDS4((j) + 4); \
  VORKA_SM3_LANE_ROUNDS4((j) + 8); \
  VORKA_SM3_LANE_ROUNDS4((j) + 12)

// Compresses one block per lane; x holds the block's sixteen words (per lane) and is used up.
VORKA_SM3_INLINE void lane_compress(Vec s[8], Vec* x) {
  Vec A = s[0], B = s[1], C = s[2], D = s[3], E = s[4], F = s[5], G = s[6], H = s[7];
  VORKA_SM3_LANE_ROUNDS16(0);
  VORKA_SM3_LANE_ROUNDS16(16);
  VORKA_SM3_LANE_ROUNDS16(32);
  VORKA_SM3_LANE_ROUNDS16(48);
  s[0] = vxor(s[0], A); s[1] = vxor(s[1], B); s[2] = vxor(s[2], C); s[3] = vxor(s[3], D);
  s[4] = vxor(s[4], E); s[5] = vxor(s[5], F); s[6] = vxor(s[6], G); s[7] = vxor(s[7], H);
}
#undef VORKA_SM3_LANE_ROUNDS16
#undef VORKA_SM3_LANE_ROUNDS4

// kLanes digests per group, for consecutive counters.
VORKA_SM3_INLINE void kdf_lanes(const detail::KdfTail& tail, uint32_t first_ct, size_t count,
                                uint8_t* out) {
  uint32_t words[32];
  for (size_t i = 0; i < 32; ++i) words[i] = load_be32(tail.bytes + 4 * i);
  // The counter's four big-endian bytes start at byte ct_offset: either one whole word, or split
  // so that its leading bytes end word q and the rest start word q + 1. The template holds zeros
  // there, so OR drops the counter in.
  const size_t q = tail.ct_offset / 4;
  const int sh = static_cast<int>(tail.ct_offset % 4) * 8;
  const size_t nblocks = tail.nblocks;
  Vec ct = vadd(vset1(first_ct), vlane_index());
  const Vec step = vset1(static_cast<uint32_t>(kLanes));
  for (size_t done = 0; done < count; done += kLanes) {
    Vec s[8];
    for (int i = 0; i < 8; ++i) s[i] = vset1(tail.state[i]);
    for (size_t b = 0; b < nblocks; ++b) {
      Vec x[16];
      for (size_t i = 0; i < 16; ++i) {
        const size_t wi = 16 * b + i;
        Vec v = vset1(words[wi]);
        if (wi == q) v = vor(v, sh == 0 ? ct : vsrl(ct, sh));
        if (sh != 0 && wi == q + 1) v = vor(v, vsll(ct, 32 - sh));
        x[i] = v;
      }
      lane_compress(s, x);
    }
    store_digests(s, out + done * kDigestSize);
    ct = vadd(ct, step);
  }
}

// The including file's detail::VectorPath points at these. The bodies above are inlined into them
// rather than being the entry points themselves: as functions of their own the compiler allocates
// their registers differently from the code that was measured.
void compress_entry(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept {
  compress_expanded(state, blocks, nblocks);
}
void kdf_entry(const detail::KdfTail& tail, uint32_t first_ct, size_t count,
               uint8_t* out) noexcept {
  kdf_lanes(tail, first_ct, count, out);
}

}  // namespace
}  // namespace vorka::sm3

#endif  // x86-64
