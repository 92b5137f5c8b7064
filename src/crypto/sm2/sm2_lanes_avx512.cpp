// k*G's fixed-base rows summed in eight lanes of AVX-512 IFMA (sm2_lanes.h).
//
// Field elements in the lanes are five limbs of 52 bits, in Montgomery form with R = 2^260, kept
// below 2p with every limb normalised (the multiply-adds read only the low 52 bits of a lane).
// The product reduces with p = -1 mod 2^52 (the Montgomery multiplier of a step is the limb
// itself) and the sparse form of p + 1, two products a step.
//
// Lane l sums a block of consecutive rows, low to high: rows 0-4, 5-9, 10-14, 15-19, 20-23, 24-27,
// 28-31, 32-36, five steps of mixed additions in all; a three-level tree of Jacobian additions then
// joins the lanes. Why plain additions (wrong for equal or opposite points) are enough: the
// scalar is at most (n - 1) / 2 < 2^255, so the top row's digit is 0..8. Inside a block, before
// row i, the sum is below 2^(7 i) in absolute value (as in mul_base), while the new term has
// magnitude 2^(7 i) to 64 * 2^(7 i). A block's sum is 0 or at least 2^(7 s) in absolute value for
// its first row s (signed digits of magnitude at most 64 cannot cancel), and every lower block's
// sum is below that, so the tree never adds equal or opposite integers either. Modulo n neither
// can happen: every partial sum, and every sum of two, is below 8 * 2^252 + 65 * 2^245 < n in
// absolute value. Only infinity (a sum of zero digits) needs masks.
#include "crypto/sm2/sm2_lanes.h"

#if defined(VORKA_SM2_LANES_X86)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from a deliberately self-initialised "undefined" vector,
// which -Wuninitialized and -Wmaybe-uninitialized report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "crypto/sm2/sm2_lane_ops.h"

#if defined(VORKA_SM2_LANES_EMULATE)
#define VORKA_SM2_LANES_NS emulated
#else
#define VORKA_SM2_LANES_NS ifma
#endif

namespace vorka::sm2::detail::VORKA_SM2_LANES_NS {

namespace {

// ---- constants, in radix 2^52 ------------------------------------------------------------------

constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

struct Limbs52 {
  uint64_t l[5];
};

// A value below 2^260 given as five 64-bit words, in five 52-bit limbs.
constexpr Limbs52 split52(const uint64_t (&v)[5]) {
  Limbs52 r{};
  for (int j = 0; j < 5; ++j) {
    const int pos = 52 * j, w = pos / 64, s = pos % 64;
    uint64_t x = v[w] >> s;
    if (s != 0 && w + 1 < 5) x |= v[w + 1] << (64 - s);
    r.l[j] = j < 4 ? x & kMask52 : x;
  }
  return r;
}

// mult * p as five words.
constexpr Limbs52 prime_times(uint64_t mult) {
  uint64_t v[5] = {0, 0, 0, 0, 0}, carry = 0;
  for (int i = 0; i < 4; ++i) {  // 32-bit halves: no 128-bit type in a constant expression
    const uint64_t lo = (kLanePrime[i] & 0xFFFFFFFF) * mult + carry;
    const uint64_t hi = (kLanePrime[i] >> 32) * mult + (lo >> 32);
    v[i] = (lo & 0xFFFFFFFF) | (hi << 32);
    carry = hi >> 32;
  }
  v[4] = carry;
  return split52(v);
}

// mult * p (a multiple below 2^260) with 2^52 * scale borrowed into limbs 0..3 from the limb
// above, so that every limb is at least the matching limb of any subtrahend it is used against
// (normalised, or doubled for scale 2): a - b + q is then limbwise non-negative.
constexpr Limbs52 borrowed_multiple(uint64_t mult, uint64_t scale) {
  Limbs52 r = prime_times(mult);
  for (int j = 0; j < 5; ++j) {
    if (j < 4) r.l[j] += scale << 52;
    if (j > 0) r.l[j] -= scale;
  }
  return r;
}

// 2^256 mod p, times 2^shift: Montgomery form of one in the lanes, and the factor back.
constexpr Limbs52 power_of_two_mod_p(int shift) {
  uint64_t one[4] = {}, borrow = 0;  // 2^256 - p, as 0 - p in four limbs
  for (int i = 0; i < 4; ++i) {
    one[i] = 0 - kLanePrime[i] - borrow;
    borrow = (kLanePrime[i] | borrow) != 0 ? 1 : 0;
  }
  uint64_t v[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    v[i] |= one[i] << shift;
    if (shift != 0) v[i + 1] |= one[i] >> (64 - shift);
  }
  return split52(v);
}

constexpr Limbs52 kQ2P = borrowed_multiple(2, 1);  // differences left unfolded
constexpr Limbs52 kQ4P = borrowed_multiple(4, 1);  // differences then folded
constexpr Limbs52 kQ8P = borrowed_multiple(8, 2);  // a - 2b
constexpr Limbs52 kOneLane = power_of_two_mod_p(4);   // 2^260 mod p: one, in the lanes' form
constexpr Limbs52 kFromLane = power_of_two_mod_p(0);  // 2^256: R = 2^260 back to R = 2^256

// ---- field arithmetic in eight lanes -----------------------------------------------------------

struct F8 {
  V8 l[5];
};

VORKA_LANE_INLINE V8 splat(uint64_t v) { return VX(set1_epi64)(static_cast<long long>(v)); }

VORKA_LANE_INLINE F8 splat(const Limbs52& c) {
  F8 r;
  for (int j = 0; j < 5; ++j) r.l[j] = splat(c.l[j]);
  return r;
}

#define VORKA_MADLO VX(madd52lo_epu64)
#define VORKA_MADHI VX(madd52hi_epu64)

VORKA_LANE_INLINE void normalise(V8 t[5]) {
  const V8 m52 = splat(kMask52);
  for (int j = 0; j < 4; ++j) {
    t[j + 1] = VX(add_epi64)(t[j + 1], VX(srai_epi64)(t[j], 52));
    t[j] = VX(and_si512)(t[j], m52);
  }
}

// Five reduction steps on the columns t[0..9]. A step adds m (p + 1) - m with m = t_i mod 2^52:
// the -m clears limb i exactly, so what is left of it is t_i >> 52, carried up. p + 1 is
// 2^52 (2^12 - 2^44) + 2^208 (2^48 - 2^16), so a step is two 104-bit products: m (2^44 - 2^12)
// subtracted from limbs i+1, i+2 and m (2^48 - 2^16) added to limbs i+4, i+5. Columns may go
// negative meanwhile; the carries shift arithmetically.
VORKA_LANE_INLINE void reduce(V8 t[10]) {
  const V8 m52 = splat(kMask52);
  const V8 c1 = splat((uint64_t{1} << 44) - (uint64_t{1} << 12));
  const V8 c4 = splat((uint64_t{1} << 48) - (uint64_t{1} << 16));
  const V8 zero = VX(setzero_si512)();
  for (int i = 0; i < 5; ++i) {
    const V8 m = VX(and_si512)(t[i], m52);
    t[i + 1] = VX(add_epi64)(t[i + 1], VX(srai_epi64)(t[i], 52));
    t[i + 1] = VX(sub_epi64)(t[i + 1], VORKA_MADLO(zero, m, c1));
    t[i + 2] = VX(sub_epi64)(t[i + 2], VORKA_MADHI(zero, m, c1));
    t[i + 4] = VORKA_MADLO(t[i + 4], m, c4);
    t[i + 5] = VORKA_MADHI(t[i + 5], m, c4);
  }
  normalise(t + 5);
}

// r = a b / 2^260: inputs below 4p give a result below 2p. The products go to two banks (low
// halves, high halves), so no column's chain of dependent multiply-adds is longer than five.
VORKA_LANE_INLINE void mul(F8& r, const F8& a, const F8& b) {
  V8 t[10], u[10];
  for (int k = 0; k < 10; ++k) t[k] = u[k] = VX(setzero_si512)();
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      t[i + j] = VORKA_MADLO(t[i + j], a.l[i], b.l[j]);
      u[i + j + 1] = VORKA_MADHI(u[i + j + 1], a.l[i], b.l[j]);
    }
  for (int k = 1; k < 10; ++k) t[k] = VX(add_epi64)(t[k], u[k]);
  reduce(t);
  for (int j = 0; j < 5; ++j) r.l[j] = t[5 + j];
}

// The square: off-diagonal products once, doubled, then the diagonal.
VORKA_LANE_INLINE void sqr(F8& r, const F8& a) {
  V8 t[10], u[10];
  for (int k = 0; k < 10; ++k) t[k] = u[k] = VX(setzero_si512)();
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j) {
      t[i + j] = VORKA_MADLO(t[i + j], a.l[i], a.l[j]);
      u[i + j + 1] = VORKA_MADHI(u[i + j + 1], a.l[i], a.l[j]);
    }
  for (int k = 1; k < 10; ++k) t[k] = VX(add_epi64)(t[k], u[k]);
  for (int k = 1; k < 10; ++k) t[k] = VX(add_epi64)(t[k], t[k]);
  for (int i = 0; i < 5; ++i) {
    t[2 * i] = VORKA_MADLO(t[2 * i], a.l[i], a.l[i]);
    t[2 * i + 1] = VORKA_MADHI(t[2 * i + 1], a.l[i], a.l[i]);
  }
  reduce(t);
  for (int j = 0; j < 5; ++j) r.l[j] = t[5 + j];
}

// Normalise, then fold the bits from 2^256 up back in (2^256 = 2^224 + 2^96 - 2^64 + 1 mod p)
// and normalise again: anything below 2^260 comes out below 2^256 + 2^228 < 2p.
VORKA_LANE_INLINE void fold(V8 t[5]) {
  normalise(t);
  const V8 h = VX(srli_epi64)(t[4], 48);
  t[4] = VX(and_si512)(t[4], splat((uint64_t{1} << 48) - 1));
  t[0] = VX(add_epi64)(t[0], h);
  t[1] = VX(add_epi64)(t[1], VX(sub_epi64)(VX(slli_epi64)(h, 44), VX(slli_epi64)(h, 12)));
  t[4] = VX(add_epi64)(t[4], VX(slli_epi64)(h, 16));
  normalise(t);
}

// r = a - b + 4p, below 2p: a subtrahend or a result.
VORKA_LANE_INLINE void sub(F8& r, const F8& a, const F8& b) {
  V8 t[5];
  for (int j = 0; j < 5; ++j) t[j] = VX(sub_epi64)(VX(add_epi64)(a.l[j], splat(kQ4P.l[j])), b.l[j]);
  fold(t);
  for (int j = 0; j < 5; ++j) r.l[j] = t[j];
}

// r = a - b + 2p, normalised but not folded: below 4p, which a product accepts (its output is
// then below 2p again), but not a subtrahend. For differences that only feed products.
VORKA_LANE_INLINE void sub_to_product(F8& r, const F8& a, const F8& b) {
  V8 t[5];
  for (int j = 0; j < 5; ++j) t[j] = VX(sub_epi64)(VX(add_epi64)(a.l[j], splat(kQ2P.l[j])), b.l[j]);
  normalise(t);
  for (int j = 0; j < 5; ++j) r.l[j] = t[j];
}

VORKA_LANE_INLINE void sub_twice(F8& r, const F8& a, const F8& b) {  // a - 2b
  V8 t[5];
  for (int j = 0; j < 5; ++j)
    t[j] = VX(sub_epi64)(VX(add_epi64)(a.l[j], splat(kQ8P.l[j])), VX(add_epi64)(b.l[j], b.l[j]));
  fold(t);
  for (int j = 0; j < 5; ++j) r.l[j] = t[j];
}

VORKA_LANE_INLINE void select(F8& r, Mask8 m, const F8& a) {  // r = a in the lanes of m
  for (int j = 0; j < 5; ++j) r.l[j] = VX(mask_blend_epi64)(m, r.l[j], a.l[j]);
}

// ---- points in eight lanes ---------------------------------------------------------------------

struct J8 {
  F8 x, y, z;
};
struct A8 {
  F8 x, y;
};

// The common end of both additions: from U1, S1, Z = Z1 Z2 (Z1 for an affine addend), H = U2 - U1
// and R = S2 - S1, X3 = R^2 - H^3 - 2 U1 H^2, Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z H; then b
// where a is at infinity and a where b is. between(4..7) runs among its first products (see
// add_mixed). `o` must not alias the inputs.
template <class Between>
VORKA_LANE_INLINE void add_finish(J8& o, const F8& u1, const F8& s1, const F8& z, const F8& h, const F8& rr,
                                  const J8& a, Mask8 a_inf, const F8& bx, const F8& by, const F8& bz,
                                  Mask8 b_inf, Between&& between) {
  F8 hh, hhh, v, t;
  sqr(hh, h);
  between(4);
  mul(hhh, h, hh);
  between(5);
  mul(v, u1, hh);
  between(6);
  mul(o.z, z, h);
  between(7);
  sqr(t, rr);
  sub_to_product(t, t, hhh);
  sub_twice(o.x, t, v);
  sub_to_product(t, v, o.x);
  mul(t, rr, t);
  mul(hhh, s1, hhh);
  sub(o.y, t, hhh);
  select(o.x, a_inf, bx);
  select(o.y, a_inf, by);
  select(o.z, a_inf, bz);
  select(o.x, b_inf, a.x);
  select(o.y, b_inf, a.y);
  select(o.z, b_inf, a.z);
}

// r = a + b (Jacobian + affine), 8M + 3S; a_inf / b_inf mark the lanes at infinity. a = +-b must
// not occur (see the top of the file). between(i), i = 0..7, runs after the i-th of the first
// products: independent work (the next rows' scans) placed among the chain of dependent
// products, so that the processor runs both at once.
template <class Between>
VORKA_LANE_INLINE void add_mixed(J8& r, const J8& a, const A8& b, Mask8 a_inf, Mask8 b_inf, Between&& between) {
  F8 z1z1, u2, s2, h, rr;
  J8 o;
  sqr(z1z1, a.z);
  between(0);
  mul(u2, b.x, z1z1);
  between(1);
  mul(s2, a.z, z1z1);
  between(2);
  mul(s2, s2, b.y);
  between(3);
  sub_to_product(h, u2, a.x);
  sub_to_product(rr, s2, a.y);
  add_finish(o, a.x, a.y, a.z, h, rr, a, a_inf, b.x, b.y, splat(kOneLane), b_inf, between);
  r = o;
}

// r = a + b, both Jacobian, 12M + 4S, under the same conditions.
VORKA_LANE_INLINE void add_jacobian(J8& r, const J8& a, const J8& b, Mask8 a_inf, Mask8 b_inf) {
  F8 z1z1, z2z2, u1, u2, s1, s2, h, rr, z;
  J8 o;
  sqr(z1z1, a.z);
  sqr(z2z2, b.z);
  mul(u1, a.x, z2z2);
  mul(u2, b.x, z1z1);
  mul(s1, b.z, z2z2);
  mul(s1, s1, a.y);
  mul(s2, a.z, z1z1);
  mul(s2, s2, b.y);
  sub_to_product(h, u2, u1);
  sub_to_product(rr, s2, s1);
  mul(z, a.z, b.z);
  add_finish(o, u1, s1, z, h, rr, a, a_inf, b.x, b.y, b.z, b_inf, [](int) {});
  r = o;
}

// Lane i of every coordinate moved to lane idx[i] (idx is public).
VORKA_LANE_INLINE void permute(J8& r, const J8& a, V8 idx) {
  for (int j = 0; j < 5; ++j) {
    r.x.l[j] = VX(permutexvar_epi64)(idx, a.x.l[j]);
    r.y.l[j] = VX(permutexvar_epi64)(idx, a.y.l[j]);
    r.z.l[j] = VX(permutexvar_epi64)(idx, a.z.l[j]);
  }
}

// A field element in the table's form (x 2^256 mod p, four 64-bit words per lane, w0 least
// significant) into the lanes' form: x 2^260 is 16 times it, so the words are split into 52-bit
// limbs four bits lower (a product by 16 for free), and the fold brings 16 x, below 2^260, back
// below 2p.
VORKA_LANE_INLINE void lane_form_of_words(F8& r, V8 w0, V8 w1, V8 w2, V8 w3) {
  const V8 m52 = splat(kMask52);
  r.l[0] = VX(and_si512)(VX(slli_epi64)(w0, 4), m52);
  r.l[1] = VX(and_si512)(VX(or_si512)(VX(srli_epi64)(w0, 48), VX(slli_epi64)(w1, 16)), m52);
  r.l[2] = VX(and_si512)(VX(or_si512)(VX(srli_epi64)(w1, 36), VX(slli_epi64)(w2, 28)), m52);
  r.l[3] = VX(and_si512)(VX(or_si512)(VX(srli_epi64)(w2, 24), VX(slli_epi64)(w3, 40)), m52);
  r.l[4] = VX(srli_epi64)(w3, 12);
  fold(r.l);
}

// Eight affine points (64 bytes each: x limbs, then y limbs) into the lanes: an 8 x 8 transposition
// of 64-bit words (unpacks, then two rounds of 128-bit block shuffles), then the lanes' form.
VORKA_LANE_INLINE void transpose(A8& r, const V8 row[8]) {
  V8 t[8], u[8], c[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = VX(unpacklo_epi64)(row[2 * i], row[2 * i + 1]);
    t[2 * i + 1] = VX(unpackhi_epi64)(row[2 * i], row[2 * i + 1]);
  }
  for (int h = 0; h < 2; ++h) {  // points 0-3, points 4-7
    const V8* th = t + 4 * h;
    V8* uh = u + 4 * h;
    uh[0] = VX(shuffle_i64x2)(th[0], th[2], 0x88);  // words 0, 4
    uh[1] = VX(shuffle_i64x2)(th[0], th[2], 0xDD);  // words 2, 6
    uh[2] = VX(shuffle_i64x2)(th[1], th[3], 0x88);  // words 1, 5
    uh[3] = VX(shuffle_i64x2)(th[1], th[3], 0xDD);  // words 3, 7
  }
  c[0] = VX(shuffle_i64x2)(u[0], u[4], 0x88);
  c[4] = VX(shuffle_i64x2)(u[0], u[4], 0xDD);
  c[2] = VX(shuffle_i64x2)(u[1], u[5], 0x88);
  c[6] = VX(shuffle_i64x2)(u[1], u[5], 0xDD);
  c[1] = VX(shuffle_i64x2)(u[2], u[6], 0x88);
  c[5] = VX(shuffle_i64x2)(u[2], u[6], 0xDD);
  c[3] = VX(shuffle_i64x2)(u[3], u[7], 0x88);
  c[7] = VX(shuffle_i64x2)(u[3], u[7], 0xDD);
  lane_form_of_words(r.x, c[0], c[1], c[2], c[3]);
  lane_form_of_words(r.y, c[4], c[5], c[6], c[7]);
}

// Keeps the optimiser from folding a load into the masked move that follows, which would make
// it a masked load: one that may skip memory, and so show in the cache which entry was kept.
#if defined(__GNUC__) && !defined(VORKA_SM2_LANES_EMULATE)
#define VORKA_LANE_UNMASKED(v) __asm__("" : "+v"(v))
#else
#define VORKA_LANE_UNMASKED(v) ((void)0)
#endif

// The entry of magnitude mag (zeros for 0) of a row of kLaneRowEntries, read by loading every
// entry and keeping the wanted one under the mask of a comparison with its number: two
// accumulators (even, odd entries) halve the chain of merges.
VORKA_LANE_INLINE V8 scan(const char* row, V8 want) {
  V8 even = VX(setzero_si512)(), odd = VX(setzero_si512)();
  for (int j = 0; j < kLaneRowEntries; j += 2) {
    V8 a = VX(loadu_si512)(row + 64 * j);
    V8 b = VX(loadu_si512)(row + 64 * (j + 1));
    VORKA_LANE_UNMASKED(a);
    VORKA_LANE_UNMASKED(b);
    even = VX(mask_mov_epi64)(even, VX(cmpeq_epi64_mask)(want, splat(static_cast<uint64_t>(j + 1))), a);
    odd = VX(mask_mov_epi64)(odd, VX(cmpeq_epi64_mask)(want, splat(static_cast<uint64_t>(j + 2))), b);
  }
  return VX(or_si512)(even, odd);
}

// The first row of each lane's block; the last entry ends the last block.
constexpr int kLaneStart[9] = {0, 5, 10, 15, 20, 24, 28, 32, 37};
static_assert(kLaneStart[8] == kLaneRows);
constexpr int kSteps = 5;  // the longest block

}  // namespace

void sum_rows(LaneSum& out, const void* table, const uint64_t mag[kLaneRows], uint64_t neg, uint64_t zero) noexcept {
  const char* rows = static_cast<const char*>(table);
  constexpr long kRowBytes = kLaneRowEntries * 64;
  // Step s adds row kLaneStart[l] + s in lane l. The rows of step s + 1 are scanned while step s
  // adds (its between() hook), one lane's row per hook.
  V8 entry[8];
  auto scan_lane = [&](int step, int lane) {
    const int row = kLaneStart[lane] + step;
    entry[lane] = row < kLaneStart[lane + 1]  // public: the block layout
                      ? scan(rows + row * kRowBytes, splat(mag[row]))
                      : VX(setzero_si512)();
  };
  // The step's terms in lane form, negated where asked.
  auto terms = [&](int step, A8& pt, Mask8& pt_inf) {
    unsigned zero_bits = 0, neg_bits = 0;
    for (int lane = 0; lane < 8; ++lane) {
      const int row = kLaneStart[lane] + step;
      if (row < kLaneStart[lane + 1]) {
        zero_bits |= static_cast<unsigned>((zero >> row) & 1) << lane;
        neg_bits |= static_cast<unsigned>((neg >> row) & 1) << lane;
      } else {
        zero_bits |= 1u << lane;
      }
    }
    transpose(pt, entry);
    F8 ny;
    const V8 z = VX(setzero_si512)();
    sub(ny, F8{{z, z, z, z, z}}, pt.y);
    select(pt.y, static_cast<Mask8>(neg_bits), ny);
    pt_inf = static_cast<Mask8>(zero_bits);
  };
  for (int lane = 0; lane < 8; ++lane) scan_lane(0, lane);
  A8 pt;
  Mask8 inf;
  terms(0, pt, inf);
  J8 acc;
  acc.x = pt.x;
  acc.y = pt.y;
  acc.z = splat(kOneLane);
  for (int lane = 0; lane < 8; ++lane) scan_lane(1, lane);
  for (int step = 1; step < kSteps; ++step) {
    Mask8 pt_inf;
    A8 next;
    terms(step, next, pt_inf);
    if (step + 1 < kSteps) {
      add_mixed(acc, acc, next, inf, pt_inf, [&](int i) { scan_lane(step + 1, i); });
    } else {
      add_mixed(acc, acc, next, inf, pt_inf, [](int) {});
    }
    inf = static_cast<Mask8>(inf & pt_inf);
  }
  // The tree: lanes (0,1) (2,3) (4,5) (6,7), then (0,2) (4,6), then (0,4); the higher block is
  // the second operand.
  static constexpr int kPartner[3][8] = {
      {1, 1, 3, 3, 5, 5, 7, 7}, {2, 2, 2, 2, 6, 6, 6, 6}, {4, 4, 4, 4, 4, 4, 4, 4}};
  for (const auto& p : kPartner) {
    J8 hi;
    permute(hi, acc, VX(set_epi64)(p[7], p[6], p[5], p[4], p[3], p[2], p[1], p[0]));
    unsigned hinf = 0;  // the partners' infinity bits, moved the same way
    for (int i = 0; i < 8; ++i) hinf |= ((static_cast<unsigned>(inf) >> p[i]) & 1u) << i;
    add_jacobian(acc, acc, hi, inf, static_cast<Mask8>(hinf));
    inf = static_cast<Mask8>(inf & hinf);
  }
  const F8 from_lane = splat(kFromLane);
  mul(acc.x, acc.x, from_lane);
  mul(acc.y, acc.y, from_lane);
  mul(acc.z, acc.z, from_lane);
  const F8* coords[3] = {&acc.x, &acc.y, &acc.z};
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 5; ++j) VX(store_si512)(out.limbs[c][j], coords[c]->l[j]);
  out.infinity = 0 - static_cast<uint64_t>(inf & 1);
}

}  // namespace vorka::sm2::detail::VORKA_SM2_LANES_NS

#endif  // VORKA_SM2_LANES_X86
