// Micro-benchmark of SM3's single-stream compression: cycles per byte of the path in use, best of
// several runs over a buffer that stays in the L1/L2 caches. The path is the CPU's default or the
// one VORKA_CPU_PATHS names ("sm3=portable", "sm3=avx2", ...).
// Build and run:
//   cmake -S tests/native -B build-core -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-core
//   build-core/sm3_core_bench [GHz]     (GHz: the core's clock, default 3.48, for cycles per byte)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypto/sm3/sm3.h"

namespace {

using namespace vorka::sm3;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const double ghz = argc > 1 ? std::atof(argv[1]) : 3.48;
  constexpr size_t kBytes = 64 * 1024;
  std::vector<uint8_t> buf(kBytes);
  for (size_t i = 0; i < kBytes; ++i) buf[i] = static_cast<uint8_t>(i * 131 + 7);
  uint32_t state[8];
  for (int i = 0; i < 8; ++i) state[i] = kIV[i];

  constexpr int kPasses = 64;  // 4 MiB per run
  double best = 1e30;
  for (int run = 0; run < 15; ++run) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kPasses; ++i) compress(state, buf.data(), kBytes / kBlockSize);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  const double bytes_per_s = kPasses * kBytes / best;
  std::printf("sm3 path %-9s %8.1f MiB/s  %.2f cycles/byte at %.2f GHz  (state %08x)\n",
              implementation_name(), bytes_per_s / (1 << 20), ghz * 1e9 / bytes_per_s, ghz,
              static_cast<unsigned>(state[0]));
  return 0;
}
