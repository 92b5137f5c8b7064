// The fixed-base table for multiples of G, computed at first use (about 2 ms) rather
// than shipped as 150 KB of constants. A function-local static is initialised exactly once even
// when several threads get there together.
#include "crypto/sm2/sm2_point.h"

namespace vorka::sm2::detail {

// Converts n Jacobian points (none at infinity) to affine with one inversion (Montgomery's trick).
void batch_to_affine(Affine* out, const Jac* in, int n, Fe* scratch) noexcept {
  scratch[0] = in[0].z;
  for (int i = 1; i < n; ++i) mul(scratch[i], scratch[i - 1], in[i].z);
  Fe acc;
  inv_public(acc, scratch[n - 1]);
  for (int i = n - 1; i >= 0; --i) {
    Fe zi;
    if (i > 0) {
      mul(zi, acc, scratch[i - 1]);
      mul(acc, acc, in[i].z);
    } else {
      zi = acc;
    }
    Fe zi2, zi3;
    sqr(zi2, zi);
    mul(zi3, zi2, zi);
    mul(out[i].x, in[i].x, zi2);
    mul(out[i].y, in[i].y, zi3);
  }
}

namespace {

struct BuiltTable {
  BaseTable t;
  BuiltTable() noexcept {
    Jac base;  // 2^(7 i) G
    from_bytes(base.x, kGx);
    from_bytes(base.y, kGy);
    base.z = kOne;
    Jac row[kBaseEntries];
    Fe scratch[kBaseEntries];
    for (int i = 0; i < kBaseWindows; ++i) {
      row[0] = base;
      dbl(row[1], base);
      for (int j = 2; j < kBaseEntries; ++j) add_public(row[j], row[j - 1], base);
      batch_to_affine(t.p[i], row, kBaseEntries, scratch);
      dbl(base, row[kBaseEntries - 1]);  // 2 * 64 = 2^7 times the old base
    }
  }
};

}  // namespace

const BaseTable& base_table() noexcept {
  static const BuiltTable table;
  return table.t;
}

namespace {

struct BuiltOddTable {
  OddGTable t;
  BuiltOddTable() noexcept {
    // In blocks of 64, each made affine with one inversion, to keep the stack small.
    constexpr int kBlock = 64;
    static_assert(kOddGEntries % kBlock == 0);
    Jac odd[kBlock], g2, next;
    Fe scratch[kBlock];
    from_bytes(next.x, kGx);
    from_bytes(next.y, kGy);
    next.z = kOne;
    dbl(g2, next);
    for (int b = 0; b < kOddGEntries; b += kBlock) {
      odd[0] = next;
      for (int j = 1; j < kBlock; ++j) add_public(odd[j], odd[j - 1], g2);
      add_public(next, odd[kBlock - 1], g2);
      batch_to_affine(t.p + b, odd, kBlock, scratch);
    }
  }
};

}  // namespace

const OddGTable& odd_g_table() noexcept {
  static const BuiltOddTable table;
  return table.t;
}

}  // namespace vorka::sm2::detail
