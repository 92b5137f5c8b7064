// Constant-time check for the secret-taking SM2 operations, meant to run under valgrind:
//   valgrind --tool=memcheck --error-exitcode=99 -q build-core/sm2_ct_check [scan]
// [scan] forces the fixed-base table scan of that width through VORKA_SM2_SCAN ("portable",
// "sse2", "avx2", "avx512"); exit status 2 when the CPU (or valgrind's model of it) lacks it.
// The secret inputs are marked undefined, so memcheck reports every conditional jump and every
// memory address that depends on them. Outputs are marked defined again before they are compared
// with a run on the same, defined, inputs. Without valgrind the marks do nothing and the program
// only checks that both runs agree. On x86-64 it also runs k*G's lane sums built on emulated
// vectors (sm2_lanes_emulated.cpp), the form of the AVX-512 IFMA path that valgrind can execute;
// the last line names the k*G path (base:) that mul_base itself took.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/sm2/sm2.h"
#include "crypto/sm2/sm2_lanes.h"

#include "ct_check.h"

namespace {

using namespace ct_check;
using namespace vorka::sm2;

void same(const char* what, const void* a, const void* b, size_t n) {
  if (!matches(a, b, n)) std::printf("mismatch: %s\n", what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
#if defined(_WIN32)
    _putenv_s("VORKA_SM2_SCAN", argv[1]);
#else
    setenv("VORKA_SM2_SCAN", argv[1], 1);
#endif
    if (std::strcmp(scan_name(), argv[1]) != 0) {
      std::printf("unavailable: %s (scans with %s)\n", argv[1], scan_name());
      return 2;
    }
  }
  uint32_t state = 12345;
  uint8_t pt[2 * kBytes];
  {
    uint8_t d[kBytes];
    fill(d, kBytes, state);
    mul_base(d, pt);  // also builds the base table, outside the checked calls
  }
  // A random scalar, and scalars whose reduction or digits hit the special cases.
  uint8_t scalars[5][kBytes];
  fill(scalars[0], kBytes, state);
  std::memcpy(scalars[1], kN, kBytes);                  // n: the point at infinity
  std::memset(scalars[2], 0xFF, kBytes);                // 2^256 - 1: reduced modulo n
  std::memcpy(scalars[3], kN, kBytes);
  scalars[3][31] -= 6;                                  // n - 6: the last addition doubles
  std::memset(scalars[4], 0, kBytes);                   // 0
  for (auto& k : scalars) {
    uint8_t want[2 * kBytes], got[2 * kBytes], kk[kBytes], pp[2 * kBytes];
    const bool ok1 = mul_base(k, want);
    std::memcpy(kk, k, kBytes);
    secret(kk, kBytes);
    bool ok2 = mul_base(kk, got);
    reveal(&ok2, sizeof ok2);
    same("mul_base", want, got, sizeof want);
    if (ok1 != ok2) ++failures;

    const bool ok3 = mul_point(k, pt, want);
    std::memcpy(pp, pt, sizeof pp);
    secret(kk, kBytes);
    secret(pp, sizeof pp);
    bool ok4 = mul_point(kk, pp, got);
    reveal(&ok4, sizeof ok4);
    same("mul_point", want, got, sizeof want);
    if (ok3 != ok4) ++failures;
  }

  // Where k*G switches to n - k in the lanes ((n - 1) / 2 and the two above it), and short
  // scalars, whose high rows are all zero (whole lanes at infinity).
  uint8_t edges[6][kBytes];
  for (int e = 0; e < 3; ++e) {
    uint8_t carry = 0;
    for (size_t i = 0; i < kBytes; ++i) {
      edges[e][i] = static_cast<uint8_t>((kN[i] >> 1) | (carry << 7));
      carry = kN[i] & 1;
    }
    edges[e][kBytes - 1] = static_cast<uint8_t>(edges[e][kBytes - 1] + e);  // ...91: no carry
  }
  for (int e = 3; e < 6; ++e) {
    std::memset(edges[e], 0, kBytes);
    fill(edges[e] + kBytes - 3 - 7 * (e - 3), 3 + 7 * (e - 3), state);
  }
#if defined(VORKA_SM2_LANES_X86) && defined(__SIZEOF_INT128__)
  // The lane sums' data flow (the AVX-512 IFMA path, which valgrind cannot execute) on emulated
  // vectors, with secret scalars.
  for (int i = 0; i < 11; ++i) {
    uint8_t want[2 * kBytes], got[2 * kBytes], kk[kBytes];
    std::memcpy(kk, i < 5 ? scalars[i] : edges[i - 5], kBytes);
    const bool ok1 = mul_base_public(kk, want);
    secret(kk, kBytes);
    bool ok2 = detail::mul_base_lanes(kk, got, detail::emulated::sum_rows);
    reveal(&ok2, sizeof ok2);
    same("mul_base_lanes (emulated)", want, got, sizeof want);
    if (ok1 != ok2) ++failures;
  }
#endif

  // k*G through the scan against the public form, which indexes the table directly: random
  // scalars reach every digit of every row, and the edge scalars the first and last rows' cases.
  for (int i = 0; i < 300; ++i) {
    uint8_t k[kBytes], want[2 * kBytes], got[2 * kBytes];
    if (i < 5) {
      std::memcpy(k, scalars[i], kBytes);
    } else if (i < 11) {
      std::memcpy(k, edges[i - 5], kBytes);
    } else {
      fill(k, kBytes, state);
    }
    const bool ok1 = mul_base_public(k, want);
    const bool ok2 = mul_base(k, got);
    same("mul_base against mul_base_public", want, got, sizeof want);
    if (ok1 != ok2) ++failures;
  }

  // Scalar arithmetic on secrets, zero and n included.
  for (int i = 0; i < 5; ++i) {
    uint8_t a[kBytes], b[kBytes], want[kBytes], got[kBytes];
    std::memcpy(a, scalars[i], kBytes);
    std::memcpy(b, scalars[(i + 1) % 5], kBytes);
    using Op2 = void (*)(uint8_t*, const uint8_t*, const uint8_t*);
    const Op2 ops2[] = {sc_add, sc_sub, sc_mul};
    const char* names2[] = {"sc_add", "sc_sub", "sc_mul"};
    for (int j = 0; j < 3; ++j) {
      ops2[j](want, a, b);
      secret(a, kBytes);
      secret(b, kBytes);
      ops2[j](got, a, b);
      same(names2[j], want, got, kBytes);
      reveal(a, kBytes);
      reveal(b, kBytes);
    }
    using Op1 = void (*)(uint8_t*, const uint8_t*);
    const Op1 ops1[] = {sc_inv, sc_reduce};
    const char* names1[] = {"sc_inv", "sc_reduce"};
    for (int j = 0; j < 2; ++j) {
      ops1[j](want, a);
      secret(a, kBytes);
      ops1[j](got, a);
      same(names1[j], want, got, kBytes);
      reveal(a, kBytes);
    }
  }

  // Field arithmetic on secrets.
  for (int i = 0; i < 5; ++i) {
    uint8_t want[8][kBytes], got[8][kBytes];
    uint8_t a[kBytes], b[kBytes];
    std::memcpy(a, scalars[i], kBytes);
    std::memcpy(b, scalars[(i + 2) % 5], kBytes);
    bool flags[2][2];
    for (int pass = 0; pass < 2; ++pass) {
      auto& out = pass ? got : want;
      if (pass) {
        secret(a, kBytes);
        secret(b, kBytes);
      }
      Fe x, y, r;
      fe_from_bytes(x, a);
      fe_from_bytes(y, b);
      fe_add(r, x, y);
      fe_to_bytes(out[0], r);
      fe_sub(r, x, y);
      fe_to_bytes(out[1], r);
      fe_mul(r, x, y);
      fe_to_bytes(out[2], r);
      fe_sqr(r, x);
      fe_to_bytes(out[3], r);
      fe_half(r, x);
      fe_to_bytes(out[4], r);
      fe_inv(r, x);
      fe_to_bytes(out[5], r);
      fe_from_u64(r, static_cast<uint64_t>(a[3]) << 40 | a[7]);
      fe_to_bytes(out[6], r);
      fe_to_bytes(out[7], x);
      flags[pass][0] = fe_is_zero(x);
      flags[pass][1] = fe_equal(x, y);
      reveal(flags[pass], sizeof flags[pass]);
      reveal(a, kBytes);
      reveal(b, kBytes);
    }
    same("fe ops", want, got, sizeof want);
    same("fe flags", flags[0], flags[1], sizeof flags[0]);
  }
  // on_curve on a secret point.
  {
    uint8_t pp[2 * kBytes];
    std::memcpy(pp, pt, sizeof pp);
    secret(pp, sizeof pp);
    bool on = on_curve(pp);
    reveal(&on, sizeof on);
    if (!on) ++failures;
  }

  if (failures) {
    std::printf("%d failures\n", failures);
    return 1;
  }
  std::printf("checked (field multiplication: %s, base: %s, scan: %s)\n", implementation_name(),
              base_path_name(), scan_name());
  return 0;
}
