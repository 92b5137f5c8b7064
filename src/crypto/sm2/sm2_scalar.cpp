// Scalars modulo n for the byte-level interface in sm2.h.
#include "crypto/sm2/sm2_scalar.h"

#include "crypto/common.h"
#include "crypto/random.h"
#include "crypto/sm2/sm2.h"
#include "crypto/sm2/sm2_field.h"

namespace vorka::sm2 {
namespace {

using crypto::addc;
using crypto::mul_add2;
using crypto::subb;
using detail::kNLimbs;

constexpr uint64_t kN0 = 0x327F9E8872350975;  // -n^-1 mod 2^64
constexpr uint64_t kR2N[4] = {0x901192AF7C114F20, 0x3464504ADE6FA2FA, 0x620FC84C3AFFE0D4,
                              0x1EB5E412A22B3D3B};  // 2^512 mod n

// Reads 32 bytes into limbs and brings any 256-bit value into [0, n) with one conditional
// subtraction, so every function below accepts unreduced input.
void load(uint64_t r[4], const uint8_t in[kBytes]) noexcept {
  uint64_t t[4];
  detail::limbs_from_bytes(t, in);
  detail::sc_reduce_once(r, t, 0);  // 2^256 < 2n
}

// r = a*b / 2^256 mod n for a, b < n (word-by-word Montgomery multiplication).
void mont_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) noexcept {
  // t0..t3 hold the running sum shifted down one word per round, and t4 its fifth word; t5 keeps
  // the carry out of t4 so nothing is lost before the shift.
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t c, c2, t5;
    t0 = mul_add2(a[i], b[0], t0, 0, c);
    t1 = mul_add2(a[i], b[1], t1, c, c);
    t2 = mul_add2(a[i], b[2], t2, c, c);
    t3 = mul_add2(a[i], b[3], t3, c, c);
    t4 = addc(t4, c, 0, t5);
    // Since kN0 = -n^-1 mod 2^64, t0 + m * n[0] is 0 mod 2^64, so adding m*n clears the low word
    // and the next lines write each word one place lower, dividing by 2^64.
    const uint64_t m = t0 * kN0;
    mul_add2(m, kNLimbs[0], t0, 0, c);  // the low word becomes zero
    t0 = mul_add2(m, kNLimbs[1], t1, c, c);
    t1 = mul_add2(m, kNLimbs[2], t2, c, c);
    t2 = mul_add2(m, kNLimbs[3], t3, c, c);
    t3 = addc(t4, c, 0, c2);
    t4 = t5 + c2;
  }
  // After four rounds the value is below 2n, so one subtraction with t4 as the top bit finishes
  // it.
  const uint64_t t[4] = {t0, t1, t2, t3};
  detail::sc_reduce_once(r, t, t4);
}

}  // namespace

void sc_reduce(uint8_t out[kBytes], const uint8_t a[kBytes]) {
  uint64_t x[4];
  load(x, a);
  detail::limbs_to_bytes(out, x);
  crypto::wipe_object(x);
}

void sc_add(uint8_t out[kBytes], const uint8_t a[kBytes], const uint8_t b[kBytes]) {
  uint64_t x[4], y[4], c;
  load(x, a);
  load(y, b);
  // Both inputs are below n, so the sum is below 2n and the final carry goes to sc_reduce_once as
  // the top bit.
  x[0] = addc(x[0], y[0], 0, c);
  x[1] = addc(x[1], y[1], c, c);
  x[2] = addc(x[2], y[2], c, c);
  x[3] = addc(x[3], y[3], c, c);
  detail::sc_reduce_once(x, x, c);
  detail::limbs_to_bytes(out, x);
  crypto::wipe_object(x);
  crypto::wipe_object(y);
}

void sc_sub(uint8_t out[kBytes], const uint8_t a[kBytes], const uint8_t b[kBytes]) {
  uint64_t x[4], y[4], br, c;
  load(x, a);
  load(y, b);
  x[0] = subb(x[0], y[0], 0, br);
  x[1] = subb(x[1], y[1], br, br);
  x[2] = subb(x[2], y[2], br, br);
  x[3] = subb(x[3], y[3], br, br);
  // A borrow means a < b; n is then added back, and the carry out of the top limb is dropped to
  // wrap into [0, n). For example, 1 - 2 gives 2^256 - 1, and adding n gives n - 1.
  const uint64_t m = crypto::ct_mask_from_bit(br);
  x[0] = addc(x[0], kNLimbs[0] & m, 0, c);
  x[1] = addc(x[1], kNLimbs[1] & m, c, c);
  x[2] = addc(x[2], kNLimbs[2] & m, c, c);
  x[3] = addc(x[3], kNLimbs[3] & m, c, c);
  detail::limbs_to_bytes(out, x);
  crypto::wipe_object(x);
  crypto::wipe_object(y);
}

void sc_mul(uint8_t out[kBytes], const uint8_t a[kBytes], const uint8_t b[kBytes]) {
  uint64_t x[4], y[4], t[4];
  load(x, a);
  load(y, b);
  // mont_mul(t, kR2N) divides 2^512 * t by 2^256, which cancels the 1/R left here.
  mont_mul(t, x, y);     // a*b/R
  mont_mul(x, t, kR2N);  // a*b
  detail::limbs_to_bytes(out, x);
  crypto::wipe_object(x);
  crypto::wipe_object(y);
  crypto::wipe_object(t);
}

void sc_inv(uint8_t out[kBytes], const uint8_t a[kBytes]) {
  uint64_t x[4], r[4];
  load(x, a);
  detail::sc_inverse(r, x);
  detail::limbs_to_bytes(out, r);
  crypto::wipe_object(x);
  crypto::wipe_object(r);
}

bool random_scalar(uint8_t out[kBytes], ScalarUse use) {
  // The exclusive upper bound: n for a nonce, n - 1 for a private key.
  uint64_t bound[4] = {kNLimbs[0] - (use == ScalarUse::PrivateKey ? 1 : 0), kNLimbs[1], kNLimbs[2], kNLimbs[3]};
  // Rejection sampling: a draw is kept only when it is nonzero and below bound. That gives [1, n -
  // 2] for a private key and [1, n - 1] for a nonce. Only the accept decision is made public.
  for (;;) {
    if (!random::fill(out, kBytes)) return false;
    uint64_t k[4], borrow = 0;
    detail::limbs_from_bytes(k, out);
    for (int i = 0; i < 4; ++i) subb(k[i], bound[i], borrow, borrow);  // borrow: k < bound
    const uint64_t nonzero = ~crypto::ct_zero_mask(k[0] | k[1] | k[2] | k[3]) & 1;
    const bool accepted = crypto::ct_public_value((borrow & nonzero) != 0);
    crypto::wipe_object(k);
    if (accepted) return true;
  }
}

}  // namespace vorka::sm2
