// Checks vorka::random::fill on the sizes around the OS calls' limits (getentropy takes at most 256
// bytes a call): every byte asked for is written, no byte after it, and two fills differ.
// scripts/macos-check.sh builds it twice: with the platform's own source, and with
// -DVORKA_RANDOM_GETENTROPY (the macOS form, which Linux's C library also offers). Exit status 0
// on success.
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/random.h"

int main() {
  // Six fills of each size into buffers preset alternately to 0x00 and 0xFF: a byte that no fill
  // wrote keeps its preset in all six, which a written byte does with probability 2^-48.
  constexpr int kFills = 6;
  constexpr size_t kGuard = 64;
  auto preset = [](int k) { return static_cast<uint8_t>(k % 2 ? 0xFF : 0x00); };
  const size_t sizes[] = {0, 1, 15, 16, 255, 256, 257, 511, 512, 513, 1000, 4099, 65536 + 7};
  int failures = 0;
  for (size_t len : sizes) {
    std::vector<uint8_t> buf[kFills];
    bool ok = true;
    for (int k = 0; k < kFills; ++k) {
      buf[k].assign(len + kGuard, preset(k));
      ok = vorka::random::fill(buf[k].data(), len) && ok;
    }
    const char* why = ok ? nullptr : "fill returned false";
    for (size_t i = 0; i < len + kGuard && !why; ++i) {
      int kept = 0;
      for (int k = 0; k < kFills; ++k) kept += buf[k][i] == preset(k);
      if (i < len && kept == kFills) why = "a byte asked for was not written";
      if (i >= len && kept != kFills) why = "a byte past the end was written";
    }
    // Two fills over the same preset must differ (equal by chance with probability 2^-64).
    if (!why && len >= 8 && std::memcmp(buf[0].data(), buf[2].data(), len) == 0)
      why = "two fills gave the same bytes";
    if (why) {
      std::printf("FAIL len=%zu: %s\n", len, why);
      ++failures;
    }
  }
  const size_t total = sizeof(sizes) / sizeof(sizes[0]);
  std::printf("random fill: %zu passed, %d failed\n", total - failures, failures);
  return failures == 0 ? 0 : 1;
}
