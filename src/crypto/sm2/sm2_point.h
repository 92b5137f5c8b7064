// Curve points for the scalar multiplications: Jacobian coordinates (X, Y, Z) for x = X/Z^2,
// y = Y/Z^3, with Z = 0 for the point at infinity, and affine points for precomputed tables.
// All coordinates are field elements in Montgomery form (sm2_field.h).
#pragma once
#include <cstdint>

#include "crypto/sm2/sm2_field.h"

namespace vorka::sm2::detail {

struct Jac {
  Fe x, y, z;
};
struct Affine {
  Fe x, y;
};

// r = 2a with a = -3: 4M + 4S. This is "dbl-2001-b" with the result scaled by 1/2 (X by 1/4, Y by
// 1/8, Z by 1/2: the same point), which turns its small multiples 8 beta, 4 beta, 8 gamma^2 and
// 2YZ into one halving of alpha:
//   delta = Z^2, gamma = Y^2, beta = X gamma, alpha = 3/2 (X - delta)(X + delta),
//   X3 = alpha^2 - 2 beta, Y3 = alpha (beta - X3) - gamma^2, Z3 = Y Z.
// The point at infinity (Z = 0) stays at infinity, and there are no points of order 2 on this
// curve (its order n is odd).
inline void dbl(Jac& r, const Jac& a) noexcept {
  Fe delta, gamma, beta, alpha, t, u;
  sqr(delta, a.z);
  sqr(gamma, a.y);
  mul(beta, a.x, gamma);
  sub(t, a.x, delta);
  add(u, a.x, delta);
  mul(alpha, t, u);
  three_halves(alpha, alpha);
  mul(r.z, a.y, a.z);  // after Y and Z are last read
  sqr(t, alpha);
  sub_twice(r.x, t, beta);
  sub(t, beta, r.x);
  mul(t, alpha, t);
  sqr(u, gamma);
  sub(r.y, t, u);
}

// The common end of every addition: from U1 = X1 Z2^2, S1 = Y1 Z2^3, H = U2 - U1, R = S2 - S1
// and Z = Z1 Z2 (Z1 for an affine addend), X3 = R^2 - H^3 - 2 U1 H^2,
// Y3 = R (U1 H^2 - X3) - S1 H^3, Z3 = Z H. `o` must not alias the inputs.
inline void add_finish(Jac& o, const Fe& u1, const Fe& s1, const Fe& z, const Fe& h, const Fe& rr) noexcept {
  Fe hh, hhh, v, t;
  sqr(hh, h);
  mul(hhh, h, hh);
  mul(v, u1, hh);
  mul(o.z, z, h);
  sqr(t, rr);
  sub(t, t, hhh);
  sub_twice(o.x, t, v);
  sub(t, v, o.x);
  mul(t, rr, t);
  mul(hhh, s1, hhh);
  sub(o.y, t, hhh);
}

// r[k] = a[k] + b[k] for N independent sums of a Jacobian a and an affine b that is the point at
// infinity when b_inf is all-ones: 8M + 3S each plus masked selections, no branches. Infinity on
// either side and a = -b (which yields Z = 0) come out right; a = b does not (the result is then
// garbage) and must be ruled out by the caller. The N sums advance one operation at a time, side
// by side: each alone is a chain of dependent products, and interleaved the processor overlaps
// them (two take about 5/6 of the time of two in a row).
// When `same` is given, same[k] is set all-ones exactly when a[k] = b[k] (both finite, H = R = 0).
template <int N>
inline void add_mixed_ct_n(Jac* r, const Jac* a, const Affine* b, const uint64_t* b_inf,
                           uint64_t* same = nullptr) noexcept {
  Fe z1z1[N], u2[N], s2[N], h[N], rr[N], hh[N], hhh[N], v[N], t[N];
  uint64_t a_inf[N];
  Jac o[N];
  for (int k = 0; k < N; ++k) a_inf[k] = zero_mask(a[k].z);
  for (int k = 0; k < N; ++k) sqr(z1z1[k], a[k].z);
  for (int k = 0; k < N; ++k) mul(u2[k], b[k].x, z1z1[k]);
  for (int k = 0; k < N; ++k) mul(s2[k], a[k].z, z1z1[k]);
  for (int k = 0; k < N; ++k) mul(s2[k], s2[k], b[k].y);
  for (int k = 0; k < N; ++k) sub(h[k], u2[k], a[k].x);
  for (int k = 0; k < N; ++k) sub(rr[k], s2[k], a[k].y);
  if (same != nullptr) {
    for (int k = 0; k < N; ++k)
      same[k] = zero_mask(h[k]) & zero_mask(rr[k]) & ~a_inf[k] & ~b_inf[k];
  }
  // add_finish, step by step for every k.
  for (int k = 0; k < N; ++k) sqr(hh[k], h[k]);
  for (int k = 0; k < N; ++k) mul(hhh[k], h[k], hh[k]);
  for (int k = 0; k < N; ++k) mul(v[k], a[k].x, hh[k]);
  for (int k = 0; k < N; ++k) mul(o[k].z, a[k].z, h[k]);
  for (int k = 0; k < N; ++k) sqr(t[k], rr[k]);
  for (int k = 0; k < N; ++k) sub(t[k], t[k], hhh[k]);
  for (int k = 0; k < N; ++k) sub_twice(o[k].x, t[k], v[k]);
  for (int k = 0; k < N; ++k) sub(t[k], v[k], o[k].x);
  for (int k = 0; k < N; ++k) mul(t[k], rr[k], t[k]);
  for (int k = 0; k < N; ++k) mul(hhh[k], a[k].y, hhh[k]);
  for (int k = 0; k < N; ++k) sub(o[k].y, t[k], hhh[k]);
  for (int k = 0; k < N; ++k) {
    cmov(o[k].x, b[k].x, a_inf[k]);
    cmov(o[k].y, b[k].y, a_inf[k]);
    cmov(o[k].z, kOne, a_inf[k]);
    cmov(o[k].x, a[k].x, b_inf[k]);
    cmov(o[k].y, a[k].y, b_inf[k]);
    cmov(o[k].z, a[k].z, b_inf[k]);
    r[k] = o[k];
  }
}

// One such sum.
inline void add_mixed_ct(Jac& r, const Jac& a, const Affine& b, uint64_t b_inf) noexcept {
  add_mixed_ct_n<1>(&r, &a, &b, &b_inf);
}

// The same with a doubling computed alongside and chosen when a = b, so every case is right.
inline void add_mixed_full_ct(Jac& r, const Jac& a, const Affine& b, uint64_t b_inf) noexcept {
  Jac d;
  dbl(d, a);
  uint64_t same;
  add_mixed_ct_n<1>(&r, &a, &b, &b_inf, &same);
  cmov(r.x, d.x, same);
  cmov(r.y, d.y, same);
  cmov(r.z, d.z, same);
}

// r = a + b for Jacobian a and b (either may be infinity): 12M + 4S, no branches. As with
// add_mixed_ct, a = b must be ruled out by the caller, unless `same` is given: it is then set
// all-ones exactly when a = b (both finite, H = R = 0), the case that needs a doubling instead.
inline void add_ct(Jac& r, const Jac& a, const Jac& b, uint64_t* same = nullptr) noexcept {
  Fe z1z1, z2z2, u1, u2, s1, s2, h, rr, t;
  const uint64_t a_inf = zero_mask(a.z), b_inf = zero_mask(b.z);
  sqr(z1z1, a.z);
  sqr(z2z2, b.z);
  mul(u1, a.x, z2z2);
  mul(u2, b.x, z1z1);
  mul(s1, b.z, z2z2);
  mul(s1, s1, a.y);
  mul(s2, a.z, z1z1);
  mul(s2, s2, b.y);
  sub(h, u2, u1);
  sub(rr, s2, s1);
  if (same != nullptr) *same = zero_mask(h) & zero_mask(rr) & ~a_inf & ~b_inf;
  Jac o;
  mul(t, a.z, b.z);
  add_finish(o, u1, s1, t, h, rr);
  cmov(o.x, b.x, a_inf);
  cmov(o.y, b.y, a_inf);
  cmov(o.z, b.z, a_inf);
  cmov(o.x, a.x, b_inf);
  cmov(o.y, a.y, b_inf);
  cmov(o.z, a.z, b_inf);
  r = o;
}

// add_ct with the doubling case handled too.
inline void add_full_ct(Jac& r, const Jac& a, const Jac& b) noexcept {
  Jac d;
  dbl(d, a);
  uint64_t same;
  add_ct(r, a, b, &same);
  cmov(r.x, d.x, same);
  cmov(r.y, d.y, same);
  cmov(r.z, d.z, same);
}

// Variable-time additions for public data, every case handled by branches.
void add_public(Jac& r, const Jac& a, const Jac& b) noexcept;
void add_mixed_public(Jac& r, const Jac& a, const Affine& b) noexcept;

// Affine output: false (and zero bytes) for the point at infinity. The constant-time form
// branches on nothing; the public form may.
bool to_bytes_ct(uint8_t out[2 * kBytes], const Jac& a) noexcept;
bool to_bytes_public(uint8_t out[2 * kBytes], const Jac& a) noexcept;

// Booth recoding of a window of w+1 bits (bit 0 = the top bit of the window below): the digit
// is returned as magnitude (0..2^(w-1)) and a sign mask (all-ones for negative digits).
template <int W>
inline uint64_t booth_digit(uint64_t bits, uint64_t& neg) noexcept {
  const uint64_t top = (bits >> W) & 1;
  const uint64_t t = (bits + 1) >> 1;  // S + b_{-1}, with S the w bits of the window
  neg = crypto::ct_mask_from_bit(top);
  // Negative digits: 2^w - t, i.e. ~t + 2^w + 1 under the mask.
  return (t ^ neg) + (neg & ((uint64_t{1} << W) + 1));
}

// Bits [pos, pos + count) of a little-endian 256-bit number (bits beyond 255 read as 0, pos may
// be -1, reading a 0 below bit 0). count <= 57. Constant time.
inline uint64_t get_bits(const uint64_t k[4], int pos, int count) noexcept {
  uint64_t lo;
  if (pos < 0) {
    lo = k[0] << 1;  // pos = -1
  } else {
    const int w = pos >> 6, s = pos & 63;
    lo = w < 4 ? k[w] >> s : 0;
    if (s != 0 && w + 1 < 4) lo |= k[w + 1] << (64 - s);
  }
  return lo & ((uint64_t{1} << count) - 1);
}

// The fixed-base table: entry [i][j] is (j + 1) * 2^(7 i) * G in affine form, for the 37 signed
// 7-bit windows of a scalar (37 * 7 = 259 bits, enough for any value below 2^256 plus the last
// borrow). Built once, at first use (sm2_table.cpp).
inline constexpr int kBaseWindow = 7;
inline constexpr int kBaseWindows = 37;
inline constexpr int kBaseEntries = 1 << (kBaseWindow - 1);
struct alignas(64) BaseTable {  // an entry per cache line, for the scans
  Affine p[kBaseWindows][kBaseEntries];
};
const BaseTable& base_table() noexcept;

// Odd multiples 1G, 3G, ..., 511G in affine form (16 KB), for the width-10 NAF of the public
// scalar multiplications (the G half of u*G + v*P), also built once at first use.
inline constexpr int kOddGWindow = 10;
inline constexpr int kOddGEntries = 1 << (kOddGWindow - 2);
struct OddGTable {
  Affine p[kOddGEntries];
};
const OddGTable& odd_g_table() noexcept;

// Converts n Jacobian points, none at infinity, to affine with a single (variable-time) inversion;
// scratch holds n elements.
void batch_to_affine(Affine* out, const Jac* in, int n, Fe* scratch) noexcept;

}  // namespace vorka::sm2::detail
