// Modular inversion for the field (mod p) and the scalars (mod n) by the Bernstein-Yang "safegcd"
// divsteps ("Fast constant-time gcd computation and modular inversion", 2019), in the variant that
// starts from delta = 1/2 instead of 1 ("half-delta" divsteps), which needs fewer steps.
//
// State: f odd, g, delta, with f = M and g = x at the start, and d, e with d*x = f, e*x = g
// (mod M). One divstep:
//   delta > 0 and g odd: (delta, f, g) <- (1 - delta, g, (g - f) / 2)
//   g odd:               (delta, f, g) <- (1 + delta, f, (g + f) / 2)
//   g even:              (delta, f, g) <- (1 + delta, f, g / 2)
// delta stays a half-integer, so it is held as zeta = -(delta + 1/2): zeta starts at -1,
// "delta > 0" is "zeta < 0", and the two updates are zeta <- -zeta - 2 and zeta <- zeta - 1.
// Starting from delta = 1/2, g reaches 0 within 590 divsteps for odd f and 0 <= g < f below
// 2^256 (Wuille's computed bound for this variant; from delta = 1 the paper's bound, its Theorem
// 11.2, is 741), and then
// f = +-gcd = +-1, so x^-1 = +-d. Divsteps are done 62 at a time on the low 64 bits of f and g
// only, collecting a 2x2 matrix (entries scaled by 2^62) that is then applied to the full f, g, d,
// e. Numbers are held as five signed 62-bit limbs so each batch ends with an exact division by
// 2^62, i.e. a shift by one limb.
//
// It always runs 10 batches (620 divsteps) with masks instead of branches, for secret and public
// inputs alike.
#include <cstdint>

#include "crypto/common.h"
#include "crypto/sm2/sm2_field.h"
#include "crypto/sm2/sm2_scalar.h"

namespace vorka::sm2::detail {
namespace {

constexpr uint64_t kM62 = (uint64_t{1} << 62) - 1;

// Signed 128-bit accumulator.
#if defined(VORKA_MUL128_INT128)
struct Acc {
  __int128 v = 0;
  void add_mul(int64_t a, int64_t b) noexcept { v += static_cast<__int128>(a) * b; }
  uint64_t low62() const noexcept { return static_cast<uint64_t>(v) & kM62; }
  void shift62() noexcept { v >>= 62; }
  int64_t as_i64() const noexcept { return static_cast<int64_t>(v); }
};
#else
struct Acc {
  uint64_t lo = 0, hi = 0;
  void add_mul(int64_t a, int64_t b) noexcept {
    uint64_t ph;
    const uint64_t pl = crypto::mul128(static_cast<uint64_t>(a), static_cast<uint64_t>(b), ph);
    // Unsigned product to signed: subtract b*2^64 when a < 0 and a*2^64 when b < 0.
    ph -= (static_cast<uint64_t>(b) & static_cast<uint64_t>(a >> 63)) +
          (static_cast<uint64_t>(a) & static_cast<uint64_t>(b >> 63));
    uint64_t c;
    lo = crypto::addc(lo, pl, 0, c);
    hi = hi + ph + c;
  }
  uint64_t low62() const noexcept { return lo & kM62; }
  void shift62() noexcept {
    lo = (lo >> 62) | (hi << 2);
    hi = static_cast<uint64_t>(static_cast<int64_t>(hi) >> 62);
  }
  int64_t as_i64() const noexcept { return static_cast<int64_t>(lo); }
};
#endif

// A number as sum v[i] * 2^(62 i): v[0..3] in [0, 2^62), v[4] signed.
struct S62 {
  int64_t v[5];
};

struct Modulus {
  S62 m;
  uint64_t inv62;  // m^-1 mod 2^62
};

constexpr S62 to_s62(const uint64_t a[4]) noexcept {
  return {{static_cast<int64_t>(a[0] & kM62),
           static_cast<int64_t>(((a[0] >> 62) | (a[1] << 2)) & kM62),
           static_cast<int64_t>(((a[1] >> 60) | (a[2] << 4)) & kM62),
           static_cast<int64_t>(((a[2] >> 58) | (a[3] << 6)) & kM62),
           static_cast<int64_t>(a[3] >> 56)}};
}

// For a value in [0, 2^256).
void from_s62(uint64_t r[4], const S62& a) noexcept {
  const uint64_t v0 = static_cast<uint64_t>(a.v[0]), v1 = static_cast<uint64_t>(a.v[1]),
                 v2 = static_cast<uint64_t>(a.v[2]), v3 = static_cast<uint64_t>(a.v[3]),
                 v4 = static_cast<uint64_t>(a.v[4]);
  r[0] = v0 | (v1 << 62);
  r[1] = (v1 >> 2) | (v2 << 60);
  r[2] = (v2 >> 4) | (v3 << 58);
  r[3] = (v3 >> 6) | (v4 << 56);
}

constexpr uint64_t kPLimbs[4] = {kP0, kP1, kP2, kP3};
constexpr Modulus kModP = {to_s62(kPLimbs), 0x3FFFFFFFFFFFFFFF};
constexpr Modulus kModN = {to_s62(kNLimbs), 0x0D8061778DCAF68B};

// Transition matrix of 62 divsteps, scaled by 2^62: [f', g'] * 2^62 = [[u, v], [q, r]] [f, g].
struct Trans {
  int64_t u, v, q, r;
};

// Batches of the constant-time form: 590 divsteps are enough, 10 * 62 = 620 are done.
constexpr int kBatchesCt = 10;

int64_t divsteps62_ct(int64_t zeta, uint64_t f, uint64_t g, Trans& t) noexcept {
  uint64_t u = 1, v = 0, q = 0, r = 1;
  uint64_t z = static_cast<uint64_t>(zeta);
  for (int i = 0; i < 62; ++i) {
    // odd: g odd; swap: also delta > 0, i.e. zeta < 0. Every case is g <- (g + f') / 2 with
    // f' = -f on a swap, f itself when g is odd and 0 when it is even, and on a swap f takes the
    // old g. The matrix rows follow the same pattern, with the doubling of (u, v) standing in for
    // the halving.
    const uint64_t odd = crypto::ct_mask_from_bit(g & 1);
    const uint64_t swap = static_cast<uint64_t>(static_cast<int64_t>(z) >> 63) & odd;
    const uint64_t nf = (f ^ swap) - swap, nu = (u ^ swap) - swap, nv = (v ^ swap) - swap;
    f ^= (f ^ g) & swap;
    u ^= (u ^ q) & swap;
    v ^= (v ^ r) & swap;
    g = (g + (nf & odd)) >> 1;
    q += nu & odd;
    r += nv & odd;
    u <<= 1;
    v <<= 1;
    z = (z ^ swap) - 1;  // ~zeta - 1 = -zeta - 2 on a swap, zeta - 1 otherwise
  }
  t = {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q),
       static_cast<int64_t>(r)};
  return static_cast<int64_t>(z);
}

// [f, g] <- [[u, v], [q, r]] [f, g] / 2^62 (the division is exact).
void update_fg(S62& f, S62& g, const Trans& t) noexcept {
  Acc cf, cg;
  cf.add_mul(t.u, f.v[0]);
  cf.add_mul(t.v, g.v[0]);
  cg.add_mul(t.q, f.v[0]);
  cg.add_mul(t.r, g.v[0]);
  cf.shift62();
  cg.shift62();
  for (int i = 1; i < 5; ++i) {
    cf.add_mul(t.u, f.v[i]);
    cf.add_mul(t.v, g.v[i]);
    cg.add_mul(t.q, f.v[i]);
    cg.add_mul(t.r, g.v[i]);
    f.v[i - 1] = static_cast<int64_t>(cf.low62());
    g.v[i - 1] = static_cast<int64_t>(cg.low62());
    cf.shift62();
    cg.shift62();
  }
  f.v[4] = cf.as_i64();
  g.v[4] = cg.as_i64();
}

// Adds m when a < 0, keeping the limbs normalised.
void add_if_negative(S62& a, const S62& m) noexcept {
  const int64_t neg = a.v[4] >> 63;
  int64_t c = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t s = a.v[i] + (m.v[i] & neg) + c;
    a.v[i] = static_cast<int64_t>(static_cast<uint64_t>(s) & kM62);
    c = s >> 62;
  }
  a.v[4] += (m.v[4] & neg) + c;
}

// [d, e] <- ([[u, v], [q, r]] [d, e] + k M) / 2^62 with k chosen for an exact division.
// With d, e in (-M, M) on entry (after add_if_negative), and k in (-2^62, 0], the results lie in
// (-2M, M).
void update_de(S62& d, S62& e, const Trans& t, const Modulus& mod) noexcept {
  add_if_negative(d, mod.m);
  add_if_negative(e, mod.m);
  const uint64_t u = static_cast<uint64_t>(t.u), v = static_cast<uint64_t>(t.v),
                 q = static_cast<uint64_t>(t.q), r = static_cast<uint64_t>(t.r);
  const uint64_t d0 = static_cast<uint64_t>(d.v[0]), e0 = static_cast<uint64_t>(e.v[0]);
  const int64_t kd = -static_cast<int64_t>(((u * d0 + v * e0) * mod.inv62) & kM62);
  const int64_t ke = -static_cast<int64_t>(((q * d0 + r * e0) * mod.inv62) & kM62);
  Acc cd, ce;
  for (int i = 0; i < 5; ++i) {
    cd.add_mul(t.u, d.v[i]);
    cd.add_mul(t.v, e.v[i]);
    cd.add_mul(kd, mod.m.v[i]);
    ce.add_mul(t.q, d.v[i]);
    ce.add_mul(t.r, e.v[i]);
    ce.add_mul(ke, mod.m.v[i]);
    if (i > 0) {
      d.v[i - 1] = static_cast<int64_t>(cd.low62());
      e.v[i - 1] = static_cast<int64_t>(ce.low62());
    }
    cd.shift62();
    ce.shift62();
  }
  d.v[4] = cd.as_i64();
  e.v[4] = ce.as_i64();
}

// r = a - b, normalised.
S62 sub62(const S62& a, const S62& b) noexcept {
  S62 r;
  int64_t c = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t s = a.v[i] - b.v[i] + c;
    r.v[i] = static_cast<int64_t>(static_cast<uint64_t>(s) & kM62);
    c = s >> 62;
  }
  r.v[4] = a.v[4] - b.v[4] + c;
  return r;
}

// d * sign(f) reduced into [0, M), for d in (-2M, M) and f = +-1.
void finish(uint64_t out[4], S62 d, const S62& f, const Modulus& mod) noexcept {
  const int64_t neg = f.v[4] >> 63;
  const S62 zero = {{0, 0, 0, 0, 0}};
  const S62 nd = sub62(zero, d);
  for (int i = 0; i < 5; ++i) d.v[i] = (nd.v[i] & neg) | (d.v[i] & ~neg);
  // Now d is in (-M, 2M).
  add_if_negative(d, mod.m);
  const S62 s = sub62(d, mod.m);
  const int64_t keep = s.v[4] >> 63;  // d < M: keep d
  for (int i = 0; i < 5; ++i) d.v[i] = (d.v[i] & keep) | (s.v[i] & ~keep);
  from_s62(out, d);
}

void inverse_ct(uint64_t out[4], const uint64_t x[4], const Modulus& mod) noexcept {
  S62 f = mod.m, g = to_s62(x);
  S62 d = {{0, 0, 0, 0, 0}}, e = {{1, 0, 0, 0, 0}};
  int64_t zeta = -1;
  for (int i = 0; i < kBatchesCt; ++i) {
    Trans t;
    zeta = divsteps62_ct(zeta, static_cast<uint64_t>(f.v[0]) | (static_cast<uint64_t>(f.v[1]) << 62),
                          static_cast<uint64_t>(g.v[0]) | (static_cast<uint64_t>(g.v[1]) << 62), t);
    update_fg(f, g, t);
    update_de(d, e, t, mod);
  }
  finish(out, d, f, mod);
  crypto::wipe_object(g);
  crypto::wipe_object(d);
  crypto::wipe_object(e);
}

}  // namespace

// The Montgomery representation of a is a*R; its plain inverse is a^-1 R^-1, and one Montgomery
// multiplication by R^3 turns that into a^-1 R.
void inv(Fe& r, const Fe& a) noexcept {
  Fe t;
  inverse_ct(t.v, a.v, kModP);
  mul(r, t, kR3);
  crypto::wipe_object(t);
}

// Public inputs take the same constant-time steps. A form that branched and stopped once g was
// zero ran no faster, and its result was wrong for some inputs: verification rejected up to one
// valid signature in five thousand.
void inv_public(Fe& r, const Fe& a) noexcept {
  Fe t;
  inverse_ct(t.v, a.v, kModP);
  mul(r, t, kR3);
}

void sc_inverse(uint64_t r[4], const uint64_t a[4]) noexcept { inverse_ct(r, a, kModN); }

}  // namespace vorka::sm2::detail
