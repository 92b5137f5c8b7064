// Micro-benchmark of the SM2 core: microseconds per operation, best of five runs.
// Build and run:
//   cmake -S tests/native -B build-core -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-core
//   build-core/sm2_core_bench
#include <chrono>
#include <cstdio>
#include <cstring>

#include "crypto/sm2/sm2.h"

namespace {

using namespace vorka::sm2;
using Clock = std::chrono::steady_clock;

template <class F>
double best_us(int iters, F&& f) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = Clock::now();
    for (int i = 0; i < iters; ++i) f();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / iters;
    if (us < best) best = us;
  }
  return best;
}

}  // namespace

int main() {
  uint8_t k[kBytes], u[kBytes], pt[2 * kBytes], out[2 * kBytes];
  for (size_t i = 0; i < kBytes; ++i) {
    k[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
    u[i] = static_cast<uint8_t>(0xC3 ^ (i * 91));
  }
  mul_base(u, pt);  // a point to multiply, and the first use builds the base table
  volatile uint8_t sink = 0;

  // Each result feeds the next input so no call can be skipped or hoisted.
  const double t_base = best_us(2000, [&] {
    mul_base(k, out);
    k[31] ^= out[5];
  });
  const double t_base_pub = best_us(2000, [&] {
    mul_base_public(k, out);
    k[31] ^= out[5];
  });
  const double t_point = best_us(300, [&] {
    mul_point(k, pt, out);
    k[31] ^= out[5];
  });
  const double t_point_pub = best_us(500, [&] {
    mul_point_public(k, pt, out);
    k[31] ^= out[5];
  });
  const double t_double = best_us(500, [&] {
    mul_double_public(u, k, pt, out);
    k[31] ^= out[5];
  });
  uint8_t s[kBytes];
  std::memcpy(s, k, kBytes);
  const double t_scinv = best_us(5000, [&] {
    sc_inv(s, s);
    s[31] ^= 1;
  });
  const double t_scmul = best_us(20000, [&] { sc_mul(s, s, k); });
  Fe a, b;
  fe_from_bytes(a, k);
  fe_from_bytes(b, u);
  const double t_feinv = best_us(5000, [&] {
    fe_inv(a, a);
    fe_add(a, a, b);
  });
  const double t_femul = best_us(200000, [&] { fe_mul(a, a, b); });
  const double t_fesqr = best_us(200000, [&] { fe_sqr(a, a); });
  uint8_t fb[kBytes];
  fe_to_bytes(fb, a);
  sink = sink ^ fb[0] ^ s[0] ^ out[0];

  std::printf("field multiplication path: %s\n", implementation_name());
  std::printf("%-20s %9.3f us\n", "mul_base", t_base);
  std::printf("%-20s %9.3f us\n", "mul_base_public", t_base_pub);
  std::printf("%-20s %9.3f us\n", "mul_point", t_point);
  std::printf("%-20s %9.3f us\n", "mul_point_public", t_point_pub);
  std::printf("%-20s %9.3f us\n", "mul_double_public", t_double);
  std::printf("%-20s %9.3f us\n", "sc_inv", t_scinv);
  std::printf("%-20s %9.3f us\n", "sc_mul", t_scmul);
  std::printf("%-20s %9.3f us\n", "fe_inv", t_feinv);
  std::printf("%-20s %9.4f us\n", "fe_mul", t_femul);
  std::printf("%-20s %9.4f us\n", "fe_sqr", t_fesqr);
  return sink == 0x100;  // never true; keeps the results observable
}
