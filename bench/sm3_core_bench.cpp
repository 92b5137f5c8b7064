// Micro-benchmark of SM3's single-stream compression: cycles per byte of the path in use, best of
// several runs, over a 64 KiB buffer that stays in the caches and over a 64 MiB one that does not.
// The path is the CPU's default or the one VORKA_CPU_PATHS names ("sm3=portable", "sm3=avx2", ...).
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

// Best bytes per second of compressing `passes` times over `bytes` bytes.
double measure(size_t bytes, int passes, int runs, uint32_t state[8]) {
  std::vector<uint8_t> buf(bytes);
  for (size_t i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(i * 131 + 7);
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = Clock::now();
    for (int i = 0; i < passes; ++i) compress(state, buf.data(), bytes / kBlockSize);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  return static_cast<double>(bytes) * passes / best;
}

}  // namespace

int main(int argc, char** argv) {
  const double ghz = argc > 1 ? std::atof(argv[1]) : 3.48;
  uint32_t state[8];
  for (int i = 0; i < 8; ++i) state[i] = kIV[i];
  const double cached = measure(64 * 1024, 64, 15, state);
  const double uncached = measure(64 << 20, 1, 5, state);
  std::printf("sm3 path %-9s %.2f cycles/byte cached, %.2f on 64 MiB at %.2f GHz (state %08x)\n",
              implementation_name(), ghz * 1e9 / cached, ghz * 1e9 / uncached, ghz,
              static_cast<unsigned>(state[0]));
  return 0;
}
