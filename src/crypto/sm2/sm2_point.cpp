// Scalar multiplications.
//
// mul_base (k*G, k secret): k is reduced modulo n and split into 37 signed 7-bit Booth digits
// d_i in [-64, 64], so k = sum d_i 2^(7 i). With the fixed-base table of |d| * 2^(7 i) * G this is
// 37 mixed additions and no doublings, made as two sums, E of the even rows and O of the odd rows,
// whose additions interleave, then E + O. Each table read scans all 64 entries of its row and
// keeps the wanted one with masks; the sign is applied by a masked negation of y.
// Why a plain addition (wrong for equal inputs) is enough up to the last row: before row i its
// sum holds s*G with s = sum d_j 2^(7 j) over the earlier rows j of the same parity, so
// |s| <= 64 * 2^(7 (i - 2)) * (1 + 2^-14 + ...) < 2^(7 i), while the new term is d_i 2^(7 i) with
// 1 <= |d_i| <= 64. As integers the two differ in absolute value, and their sum or difference is
// below 65 * 2^(7 i) < n for i <= 35, so neither "equal points" nor "opposite points" can occur
// modulo n. A sum is at infinity only while every digit so far was zero, which the masked
// selections handle. Only the last row (i = 36, even) can meet equal or opposite points; it uses
// the addition that also computes the doubling and selects it by mask, and so does E + O (E = O
// or E = -O modulo n are both possible there).
//
// Where the CPU has AVX-512 IFMA, mul_base sums the same rows in eight vector lanes instead
// (sm2_lanes_avx512.cpp, which scans the rows and says why its plain additions are enough): the
// digits are made here, of k or of n - k, whichever is at most (n - 1) / 2, and the sum's y is
// negated back for n - k.
//
// mul_point (k*P, k secret): signed 5-bit Booth windows from the top, a per-call table of
// 1P..16P (Jacobian), five doublings and one masked-lookup addition per window. Before the last
// window the accumulator is s*P with s a multiple of 32 no larger than n/32 + 32, and the digit is
// at most 16 in absolute value, so again only the last addition can see equal or opposite
// points, and it uses the full addition.
//
// The public forms use width-5 wNAF for P (odd multiples 1P..15P, made affine with one inversion)
// and additions that branch on every special case. u*G alone reads the fixed-base table directly;
// u*G + v*P shares one chain of doublings between width-8 NAF digits of u (static odd multiples of
// G) and the digits of v.
#include <cstring>

#include "crypto/common.h"
#include "crypto/cpu.h"
#include "crypto/dispatch.h"
#include "crypto/sm2/sm2.h"
#include "crypto/sm2/sm2_lanes.h"
#include "crypto/sm2/sm2_masked_read.h"
#include "crypto/sm2/sm2_point.h"
#include "crypto/sm2/sm2_scalar.h"
#include "crypto/sm2/sm2_scan.h"

namespace vorka::sm2 {
namespace detail {

// The mixed addition runs about 70 times per verification: its products are inlined rather than
// called (GCC otherwise keeps them out of line there).
#if defined(VORKA_SM2_X86_ASM)
#define VORKA_SM2_FLATTEN __attribute__((flatten))
#else
#define VORKA_SM2_FLATTEN
#endif

void add_public(Jac& r, const Jac& a, const Jac& b) noexcept {
  if (fe_is_zero_public(a.z)) {
    r = b;
    return;
  }
  if (fe_is_zero_public(b.z)) {
    r = a;
    return;
  }
  Fe z1z1, z2z2, u1, u2, s1, s2, h, rr, t;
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
  if (fe_is_zero_public(h)) {
    if (fe_is_zero_public(rr)) {
      dbl(r, a);
    } else {
      r = Jac{kOne, kOne, Fe{{0, 0, 0, 0}}};
    }
    return;
  }
  Jac o;
  mul(t, a.z, b.z);
  add_finish(o, u1, s1, t, h, rr);
  r = o;
}

VORKA_SM2_FLATTEN void add_mixed_public(Jac& r, const Jac& a, const Affine& b) noexcept {
  if (fe_is_zero_public(a.z)) {
    r = Jac{b.x, b.y, kOne};
    return;
  }
  Fe z1z1, u2, s2, h, rr;
  sqr(z1z1, a.z);
  mul(u2, b.x, z1z1);
  mul(s2, a.z, z1z1);
  mul(s2, s2, b.y);
  sub(h, u2, a.x);
  sub(rr, s2, a.y);
  if (fe_is_zero_public(h)) {
    if (fe_is_zero_public(rr)) {
      dbl(r, a);
    } else {
      r = Jac{kOne, kOne, Fe{{0, 0, 0, 0}}};
    }
    return;
  }
  Jac o;
  add_finish(o, a.x, a.y, a.z, h, rr);
  r = o;
}

bool to_bytes_ct(uint8_t out[2 * kBytes], const Jac& a) noexcept {
  // The inverse of Z = 0 is 0, so the point at infinity comes out as zero bytes by itself.
  Fe zi, zi2, x, y;
  inv(zi, a.z);
  sqr(zi2, zi);
  mul(x, a.x, zi2);
  mul(zi2, zi2, zi);
  mul(y, a.y, zi2);
  to_bytes(out, x);
  to_bytes(out + kBytes, y);
  return (zero_mask(a.z) & 1) == 0;
}

bool to_bytes_public(uint8_t out[2 * kBytes], const Jac& a) noexcept {
  if (fe_is_zero_public(a.z)) {
    std::memset(out, 0, 2 * kBytes);
    return false;
  }
  Fe zi, zi2, x, y;
  inv_public(zi, a.z);
  sqr(zi2, zi);
  mul(x, a.x, zi2);
  mul(zi2, zi2, zi);
  mul(y, a.y, zi2);
  to_bytes(out, x);
  to_bytes(out + kBytes, y);
  return true;
}

}  // namespace detail

namespace {

using namespace detail;

// k (any 256-bit value) reduced modulo n, as limbs.
void load_scalar(uint64_t r[4], const uint8_t k[kBytes]) noexcept {
  uint64_t t[4];
  limbs_from_bytes(t, k);
  sc_reduce_once(r, t, 0);
  crypto::wipe_object(t);
}

void load_point(Jac& r, const uint8_t point[2 * kBytes]) noexcept {
  from_bytes(r.x, point);
  from_bytes(r.y, point + kBytes);
  r.z = kOne;
}

// Masked reads of the per-call table of mul_point (sm2_masked_read.h); the fixed-base rows have
// their own scans, one per vector width (sm2_scan.h).
template <class T>
void masked_read(T& r, const T* table, int count, uint64_t mag) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  masked_read_sse2(r, table, count, mag);
#else
  masked_read_portable(r, table, count, mag);
#endif
}

// row[mag - 1], negated when neg is set.
void lookup_affine(ScanFn scan, Affine& r, const Affine* row, int count, uint64_t mag, uint64_t neg) noexcept {
  scan(r, row, count, mag);
  neg_if(r.y, neg);
}

void lookup_jac(Jac& r, const Jac* table, int count, uint64_t mag, uint64_t neg) noexcept {
  Jac o;
  masked_read(o, table, count, mag);
  neg_if(o.y, neg);
  r = o;  // Z = 0 when mag is 0: the point at infinity
}

// u*G from the fixed-base table, variable time.
void mul_base_var(Jac& r, const uint64_t k[4]) noexcept {
  const BaseTable& tab = base_table();
  r = Jac{kOne, kOne, Fe{{0, 0, 0, 0}}};
  for (int i = 0; i < kBaseWindows; ++i) {
    uint64_t neg;
    const uint64_t mag =
        booth_digit<kBaseWindow>(get_bits(k, kBaseWindow * i - 1, kBaseWindow + 1), neg);
    if (mag == 0) continue;
    Affine q = tab.p[i][mag - 1];
    if (neg) neg_fe(q.y, q.y);
    add_mixed_public(r, r, q);
  }
}

// Width-W non-adjacent form: digits odd in (-2^(W-1), 2^(W-1)) or 0, at most 257 of them, least
// significant first. Returns the number of digits up to the last nonzero one. The scan takes W
// bits at a time at each digit (plus the carry left by a negative digit below), and one step per
// zero digit in between.
template <int W>
int wnaf(int16_t digits[258], const uint64_t k[4]) noexcept {
  constexpr int kBits = 257;  // k < 2^256, and a final carry makes one more digit
  for (int i = 0; i < 258; ++i) digits[i] = 0;
  int carry = 0, len = 0;
  for (int bit = 0; bit < kBits;) {
    if (static_cast<int>(get_bits(k, bit, 1)) == carry) {
      ++bit;  // the running value is even here: a zero digit
      continue;
    }
    const int now = kBits - bit < W ? kBits - bit : W;
    int word = static_cast<int>(get_bits(k, bit, now)) + carry;  // odd
    carry = (word >> (W - 1)) & 1;  // digits of 2^(W-1) and above become negative
    word -= carry << W;
    digits[bit] = static_cast<int16_t>(word);
    len = bit + 1;
    bit += now;
  }
  return len;
}

// Adds d * T to r for an odd digit d (or nothing for 0), T[j] = (2j + 1) times a point.
inline void add_digit(Jac& r, const Affine* odd, int d) noexcept {
  if (d > 0) {
    add_mixed_public(r, r, odd[d >> 1]);
  } else if (d < 0) {
    Affine q = odd[(-d) >> 1];
    neg_fe(q.y, q.y);
    add_mixed_public(r, r, q);
  }
}

// 1P, 3P, ..., 15P in affine form: one inversion makes every addition of the main loop a mixed
// one (8M + 3S instead of 12M + 4S), which more than pays for it over about 50 additions.
void odd_multiples(Affine odd[8], const Jac& p) noexcept {
  Jac j[8], p2;
  Fe scratch[8];
  j[0] = p;
  dbl(p2, p);
  for (int i = 1; i < 8; ++i) add_public(j[i], j[i - 1], p2);
  batch_to_affine(odd, j, 8, scratch);
}

// v*P by wNAF, variable time.
void mul_point_var(Jac& r, const uint64_t k[4], const Jac& p) noexcept {
  int16_t digits[258];
  const int len = wnaf<5>(digits, k);
  Affine odd[8];
  odd_multiples(odd, p);
  r = Jac{kOne, kOne, Fe{{0, 0, 0, 0}}};
  for (int i = len - 1; i >= 0; --i) {
    if (!fe_is_zero_public(r.z)) dbl(r, r);
    add_digit(r, odd, digits[i]);
  }
}

// How mul_base sums its rows: in eight lanes where the CPU can, else the two scalar sums.
struct BasePath {
  const char* name;
  bool (*supported)(const cpu::Features&);
  LaneSumFn* lanes;  // null: the scalar sums
};

constexpr BasePath kBasePaths[] = {
#if defined(VORKA_SM2_LANES_X86)
    {"avx512-ifma", [](const cpu::Features& f) { return f.avx512f && f.avx512ifma; }, ifma::sum_rows},
#endif
    {"portable", [](const cpu::Features&) { return true; }, nullptr},
};

// A name this CPU cannot run leaves the default in place (the modules refuse to import).
const dispatch::Choice<BasePath>& base_choice() noexcept {
  static const dispatch::Choice<BasePath> chosen = dispatch::choose(kBasePaths, "sm2-base");
  return chosen;
}


// Lane 0 of one coordinate of a lane sum (52-bit limbs, below 2p), reduced into [0, p).
void join_lane0(Fe& r, const uint64_t limbs[5][8]) noexcept {
  uint64_t w[5] = {0, 0, 0, 0, 0};
  for (int j = 0; j < 5; ++j) {
    const int pos = 52 * j, i = pos / 64, shift = pos % 64;
    w[i] |= limbs[j][0] << shift;
    if (shift != 0 && i + 1 < 5) w[i + 1] |= limbs[j][0] >> (64 - shift);
  }
  fe_reduce_once(r, w[0], w[1], w[2], w[3], w[4]);
  crypto::wipe_object(w);
}

}  // namespace

namespace detail {

bool mul_base_lanes(const uint8_t k[kBytes], uint8_t out[2 * kBytes], LaneSumFn* sum_rows) noexcept {
  static_assert(kLaneRows == kBaseWindows && kBaseWindows < 64 && kLaneRowEntries == kBaseEntries &&
                sizeof(Affine) == 64 && sizeof(BaseTable) == sizeof(Affine) * kBaseWindows * kBaseEntries);
  static_assert(kLanePrime[0] == kP0 && kLanePrime[1] == kP1 && kLanePrime[2] == kP2 &&
                kLanePrime[3] == kP3);
  const BaseTable& tab = base_table();
  uint64_t s[4], ns[4], half_minus_s[4];
  load_scalar(s, k);
  // flip: s > (n - 1) / 2 = n >> 1 (n is odd); s is then replaced by n - s.
  uint64_t b = 0, c = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t half = (kNLimbs[i] >> 1) | (i < 3 ? kNLimbs[i + 1] << 63 : 0);
    half_minus_s[i] = crypto::subb(half, s[i], b, b);
  }
  const uint64_t flip = crypto::ct_mask_from_bit(b);
  for (int i = 0; i < 4; ++i) ns[i] = crypto::subb(kNLimbs[i], s[i], c, c);
  for (int i = 0; i < 4; ++i) s[i] = crypto::ct_select(flip, ns[i], s[i]);
  uint64_t mag[kBaseWindows], neg_bits = 0, zero_bits = 0;
  for (int i = 0; i < kBaseWindows; ++i) {
    uint64_t neg;
    mag[i] = booth_digit<kBaseWindow>(get_bits(s, kBaseWindow * i - 1, kBaseWindow + 1), neg);
    neg_bits |= (neg & 1) << i;
    zero_bits |= (crypto::ct_zero_mask(mag[i]) & 1) << i;
  }
  LaneSum sum;
  sum_rows(sum, &tab, mag, neg_bits, zero_bits);
  Jac r;
  join_lane0(r.x, sum.limbs[0]);
  join_lane0(r.y, sum.limbs[1]);
  join_lane0(r.z, sum.limbs[2]);
  cmov(r.z, Fe{{0, 0, 0, 0}}, sum.infinity);
  neg_if(r.y, flip);
  const bool ok = to_bytes_ct(out, r);
  crypto::wipe_object(s);
  crypto::wipe_object(ns);
  crypto::wipe_object(half_minus_s);
  crypto::wipe_object(mag);
  crypto::wipe_object(sum);
  crypto::wipe_object(r);
  return ok;
}

}  // namespace detail

bool mul_base(const uint8_t k[kBytes], uint8_t out[2 * kBytes]) {
  if (LaneSumFn* lanes = base_choice().impl->lanes) return detail::mul_base_lanes(k, out, lanes);
  const BaseTable& tab = base_table();
  const ScanFn scan = scan_row();
  uint64_t s[4];
  load_scalar(s, k);
  // Two sums, of the even rows and of the odd rows, added side by side (add_mixed_ct_n) and
  // joined at the end.
  Jac acc[2];
  Affine q[2];
  uint64_t q_inf[2];
  // Row i's digit, looked up (and negated) into q[lane]; q_inf[lane] all-ones for digit 0.
  auto lookup_row = [&](int i, int lane) {
    uint64_t neg;
    const uint64_t mag =
        booth_digit<kBaseWindow>(get_bits(s, kBaseWindow * i - 1, kBaseWindow + 1), neg);
    lookup_affine(scan, q[lane], tab.p[i], kBaseEntries, mag, neg);
    q_inf[lane] = crypto::ct_zero_mask(mag);
  };
  for (int lane = 0; lane < 2; ++lane) {
    lookup_row(lane, lane);
    acc[lane].x = q[lane].x;
    acc[lane].y = q[lane].y;
    acc[lane].z = kOne;
    cmov(acc[lane].z, Fe{{0, 0, 0, 0}}, q_inf[lane]);
  }
  for (int i = 2; i + 1 < kBaseWindows; i += 2) {
    lookup_row(i, 0);
    lookup_row(i + 1, 1);
    add_mixed_ct_n<2>(acc, acc, q, q_inf);
  }
  static_assert(kBaseWindows % 2 == 1, "the last row goes to the even sum alone");
  lookup_row(kBaseWindows - 1, 0);
  add_mixed_full_ct(acc[0], acc[0], q[0], q_inf[0]);
  add_full_ct(acc[0], acc[0], acc[1]);
  const bool ok = to_bytes_ct(out, acc[0]);
  crypto::wipe_object(s);
  crypto::wipe_object(acc);
  crypto::wipe_object(q);
  return ok;
}

const char* base_path_name() noexcept { return base_choice().impl->name; }

dispatch::Refusal base_path_refusal() noexcept {
  return dispatch::refusal<kBasePaths>(base_choice());
}

bool mul_point(const uint8_t k[kBytes], const uint8_t point[2 * kBytes],
               uint8_t out[2 * kBytes]) {
  constexpr int kWindowBits = 5, kWindows = 52, kEntries = 16;  // 52 * 5 = 260 bits
  uint64_t s[4];
  load_scalar(s, k);
  Jac table[kEntries];
  load_point(table[0], point);
  Affine p1 = {table[0].x, table[0].y};
  dbl(table[1], table[0]);
  // j P + P with j >= 2 never meets equal or opposite points: j + 1 <= 16 is far below n. P is
  // still affine here (Z = 1), so these are mixed additions.
  for (int j = 2; j < kEntries; ++j) add_mixed_ct(table[j], table[j - 1], p1, 0);
  Jac acc, q;
  uint64_t neg, mag;
  mag = booth_digit<kWindowBits>(get_bits(s, kWindowBits * (kWindows - 1) - 1, kWindowBits + 1), neg);
  lookup_jac(acc, table, kEntries, mag, neg);
  for (int i = kWindows - 2; i >= 0; --i) {
    for (int j = 0; j < kWindowBits; ++j) dbl(acc, acc);
    mag = booth_digit<kWindowBits>(get_bits(s, kWindowBits * i - 1, kWindowBits + 1), neg);
    lookup_jac(q, table, kEntries, mag, neg);
    if (i > 0) {
      add_ct(acc, acc, q);
    } else {
      add_full_ct(acc, acc, q);
    }
  }
  const bool ok = to_bytes_ct(out, acc);
  crypto::wipe_object(s);
  crypto::wipe_object(table);
  crypto::wipe_object(p1);
  crypto::wipe_object(acc);
  crypto::wipe_object(q);
  return ok;
}

bool mul_point_public(const uint8_t k[kBytes], const uint8_t point[2 * kBytes],
                      uint8_t out[2 * kBytes]) {
  uint64_t s[4];
  load_scalar(s, k);
  Jac p, r;
  load_point(p, point);
  mul_point_var(r, s, p);
  return to_bytes_public(out, r);
}

bool mul_base_public(const uint8_t k[kBytes], uint8_t out[2 * kBytes]) {
  uint64_t s[4];
  load_scalar(s, k);
  Jac r;
  mul_base_var(r, s);
  return to_bytes_public(out, r);
}

namespace {

// u*G + v*P with one chain of doublings shared by both halves: width-10 NAF digits of u against
// the static odd multiples of G, width-5 digits of v against odd multiples of P made affine here.
void double_mul_var(Jac& r, const uint8_t u[kBytes], const uint8_t v[kBytes],
                    const uint8_t point[2 * kBytes]) noexcept {
  uint64_t su[4], sv[4];
  load_scalar(su, u);
  load_scalar(sv, v);
  Jac p;
  load_point(p, point);
  int16_t du[258], dv[258];
  const int lu = wnaf<kOddGWindow>(du, su), lv = wnaf<5>(dv, sv);
  Affine odd[8];
  odd_multiples(odd, p);
  const Affine* odd_g = odd_g_table().p;
  r = Jac{kOne, kOne, Fe{{0, 0, 0, 0}}};
  for (int i = (lu > lv ? lu : lv) - 1; i >= 0; --i) {
    if (!fe_is_zero_public(r.z)) dbl(r, r);
    if (i < lu) add_digit(r, odd_g, du[i]);
    if (i < lv) add_digit(r, odd, dv[i]);
  }
}

}  // namespace

bool mul_double_public(const uint8_t u[kBytes], const uint8_t v[kBytes],
                       const uint8_t point[2 * kBytes], uint8_t out[2 * kBytes]) {
  Jac r;
  double_mul_var(r, u, v, point);
  return to_bytes_public(out, r);
}

bool verify_public(const uint8_t u[kBytes], const uint8_t v[kBytes],
                   const uint8_t point[2 * kBytes], const uint8_t x_mod_n[kBytes]) {
  Jac r;
  double_mul_var(r, u, v, point);
  if (fe_is_zero_public(r.z)) return false;
  uint64_t c[4];
  load_scalar(c, x_mod_n);  // the candidate c = x_mod_n mod n, then c + n while that is below p
  Fe zz, cand, t;
  sqr(zz, r.z);
  for (int k = 0; k < 2; ++k) {
    // c < p here (c < n on the first pass); to Montgomery form and times Z^2.
    const Fe plain = {{c[0], c[1], c[2], c[3]}};
    mul(cand, plain, kR2);
    mul(t, cand, zz);
    if (equal_mask(t, r.x) != 0) return true;
    uint64_t carry = 0, b;
    for (int i = 0; i < 4; ++i) c[i] = addc(c[i], kNLimbs[i], carry, carry);
    subb(c[0], kP0, 0, b);  // c + n < p?
    subb(c[1], kP1, b, b);
    subb(c[2], kP2, b, b);
    subb(c[3], kP3, b, b);
    if (carry != 0 || b == 0) return false;
  }
  return false;
}

}  // namespace vorka::sm2
