// GHASH: the portable path and the run-time choice of path.
#include "crypto/sm4/ghash.h"

#include <cstdlib>
#include <cstring>

#include "crypto/common.h"
#include "crypto/cpu.h"
#include "crypto/dispatch.h"
#include "crypto/sm4/ghash_impl.h"

namespace vorka::ghash {
namespace {

using crypto::load_be64;
using crypto::store_be64;

// ---- carry-less multiplication with integer multipliers ----------------------------------------
//
// Each operand is split into four words that keep every fourth bit, so an integer product of two
// such words has its bits of interest 4 apart with room for the carries in between: bit 4m of the
// product counts the pairs of bits meeting there, at most 16, and only its parity (the XOR) is
// kept. A count of exactly 16 happens at bit 60 alone and carries into bit 64, beyond the low
// 64-bit word, so the low word of each product is exact. The high word of a carry-less product
// comes from the low word of the bit-reversed operands' product. Multipliers take the same time
// for every operand on the CPUs this runs on, and nothing is looked up in a table indexed by the
// key (the 4-bit and 8-bit table methods would be).

inline uint64_t clmul_low(uint64_t x, uint64_t y) {
  constexpr uint64_t m0 = 0x1111111111111111ull, m1 = m0 << 1, m2 = m0 << 2, m3 = m0 << 3;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  const uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  const uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  const uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  const uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

inline uint64_t reverse_bits(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
  x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
  return (x >> 32) | (x << 32);
}

// The 127-bit carry-less product x * y as {low, high}.
struct U128 {
  uint64_t lo, hi;
};
inline U128 clmul(uint64_t x, uint64_t y) {
  return {clmul_low(x, y), reverse_bits(clmul_low(reverse_bits(x), reverse_bits(y))) >> 1};
}

// a * b for reflected elements (see ghash_x86.h for the form and the reduction, which this
// repeats on 64-bit words): Karatsuba's three 64-bit products, then the shift and the fold.
U128 mul(U128 a, U128 b) {
  const U128 lo = clmul(a.lo, b.lo), hi = clmul(a.hi, b.hi);
  U128 mid = clmul(a.lo ^ a.hi, b.lo ^ b.hi);
  mid.lo ^= lo.lo ^ hi.lo;
  mid.hi ^= lo.hi ^ hi.hi;
  // The 256-bit product x3:x2:x1:x0, shifted left by one.
  uint64_t x0 = lo.lo, x1 = lo.hi ^ mid.lo, x2 = hi.lo ^ mid.hi, x3 = hi.hi;
  x3 = (x3 << 1) | (x2 >> 63);
  x2 = (x2 << 1) | (x1 >> 63);
  x1 = (x1 << 1) | (x0 >> 63);
  x0 <<= 1;
  const uint64_t d = x1 ^ (x0 << 63) ^ (x0 << 62) ^ (x0 << 57);
  // [d:x0] ^ [d:x0] >> 1 ^ >> 2 ^ >> 7
  const uint64_t r_hi = d ^ (d >> 1) ^ (d >> 2) ^ (d >> 7);
  const uint64_t r_lo = x0 ^ ((x0 >> 1) | (d << 63)) ^ ((x0 >> 2) | (d << 62)) ^ ((x0 >> 7) | (d << 57));
  return {x2 ^ r_lo, x3 ^ r_hi};
}

inline U128 load_block(const uint8_t* p) { return {load_be64(p + 8), load_be64(p)}; }
inline void store_block(uint8_t* p, U128 v) {
  store_be64(p, v.hi);
  store_be64(p + 8, v.lo);
}

void update_portable(const Key& key, uint8_t acc[16], const uint8_t* p, size_t n) noexcept {
  const U128 h = {key.pow[kPowers - 1][0], key.pow[kPowers - 1][1]};
  U128 a = load_block(acc);
  for (; n; --n, p += 16) {
    const U128 x = load_block(p);
    a = mul({a.lo ^ x.lo, a.hi ^ x.hi}, h);
  }
  store_block(acc, a);
}

struct Impl {
  const char* name;
  bool (*supported)(const cpu::Features&);
  detail::UpdateFn update;
};

// In order of preference; the first supported entry is the default.
constexpr Impl kImpls[] = {
#ifdef VORKA_GHASH_X86
    {"vpclmul-avx512",
     [](const cpu::Features& f) {
       return f.vpclmul && f.pclmul && f.ssse3 && f.avx2 && f.avx512f && f.avx512bw;
     },
     detail::update_vpclmul_avx512},
    {"vpclmul-avx2",
     [](const cpu::Features& f) { return f.vpclmul && f.pclmul && f.ssse3 && f.avx2; },
     detail::update_vpclmul_avx2},
    {"pclmul", [](const cpu::Features& f) { return f.pclmul && f.ssse3; }, detail::update_pclmul},
#endif
#ifdef VORKA_GHASH_ARM64
    {"armv8-pmull", [](const cpu::Features& f) { return f.neon && f.pmull; },
     detail::update_armv8_pmull},
#endif
    {"portable", [](const cpu::Features&) { return true; }, update_portable},
};

const dispatch::Choice<Impl>& choice() {
  static const dispatch::Choice<Impl> chosen =
      dispatch::choose(kImpls, "ghash", "VORKA_GHASH_IMPL");
  return chosen;
}

}  // namespace

void init(Key& key, const uint8_t h[16]) noexcept {
  // H^(k+1) is one zero block hashed from H^k: the path's own multiplication, which uses only H.
  const U128 one = load_block(h);
  key.pow[kPowers - 1][0] = one.lo;
  key.pow[kPowers - 1][1] = one.hi;
  static constexpr uint8_t kZero[16] = {};
  uint8_t acc[16];
  std::memcpy(acc, h, 16);
  for (size_t i = kPowers - 1; i-- > 0;) {
    choice().impl->update(key, acc, kZero, 1);
    const U128 p = load_block(acc);
    key.pow[i][0] = p.lo;
    key.pow[i][1] = p.hi;
  }
  crypto::wipe_object(acc);
}

void update(const Key& key, uint8_t acc[16], const uint8_t* blocks, size_t nblocks) noexcept {
  if (nblocks) choice().impl->update(key, acc, blocks, nblocks);
}

const char* implementation_name() noexcept { return choice().impl->name; }

const char* refused_forced_path() noexcept { return choice().refused_name(); }

const char* forcing_variable() noexcept { return choice().forced_by; }

size_t runnable_paths(const char** names, size_t max) noexcept {
  return dispatch::runnable(kImpls, names, max);
}

}  // namespace vorka::ghash
