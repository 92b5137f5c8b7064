// Checks how random scalars are drawn, with the OS source replaced by scripted bytes: draws out of
// range are refused and drawn again (0, n and above for a nonce; 0, n - 1 and above for a private
// key), the first draw in range is returned unchanged, and a failing source fails the draw.
// Linked instead of the library's random source (this file defines vorka::random::fill).
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/random.h"
#include "crypto/sm2/sm2.h"

namespace {

using vorka::sm2::kBytes;
using Scalar = std::vector<uint8_t>;

std::vector<Scalar> g_script;  // the draws the source hands out, in order
size_t g_next = 0;

Scalar n_plus(int delta) {  // n + delta, for small |delta|
  Scalar v(vorka::sm2::kN, vorka::sm2::kN + kBytes);
  int carry = delta;
  for (int i = kBytes - 1; i >= 0 && carry != 0; --i) {
    const int x = v[i] + carry;
    v[i] = static_cast<uint8_t>(x & 0xFF);
    carry = x >> 8;  // arithmetic: -1 borrows
  }
  return v;
}
Scalar small(uint8_t v) {
  Scalar s(kBytes, 0);
  s[kBytes - 1] = v;
  return s;
}
Scalar all_ones() { return Scalar(kBytes, 0xFF); }

int failures = 0;

void expect(const char* what, vorka::sm2::ScalarUse use, std::vector<Scalar> script, const Scalar* want) {
  g_script = std::move(script);
  g_next = 0;
  uint8_t out[kBytes];
  const bool ok = vorka::sm2::random_scalar(out, use);
  const bool good = want ? ok && std::memcmp(out, want->data(), kBytes) == 0 && g_next == g_script.size()
                         : !ok;
  if (!good) {
    ++failures;
    std::printf("FAIL %s (draws used: %zu of %zu)\n", what, g_next, g_script.size());
  }
}

}  // namespace

namespace vorka::random {
bool fill(uint8_t* buf, size_t len) noexcept {
  if (len != kBytes || g_next >= g_script.size()) return false;  // the script ran out: a failing source
  std::memcpy(buf, g_script[g_next++].data(), len);
  return true;
}
}  // namespace vorka::random

int main() {
  using vorka::sm2::ScalarUse;
  const Scalar n_minus_1 = n_plus(-1), n_minus_2 = n_plus(-2), one = small(1);
  expect("nonce: n - 1 is taken", ScalarUse::Nonce, {n_minus_1}, &n_minus_1);
  expect("nonce: 0, n, n + 1, 2^256 - 1 are refused", ScalarUse::Nonce,
         {small(0), n_plus(0), n_plus(1), all_ones(), one}, &one);
  expect("key: n - 1 is refused, n - 2 taken", ScalarUse::PrivateKey, {n_minus_1, n_minus_2}, &n_minus_2);
  expect("key: 0 and n are refused", ScalarUse::PrivateKey, {small(0), n_plus(0), one}, &one);
  expect("a failing source fails the draw", ScalarUse::Nonce, {small(0)}, nullptr);
  std::printf("%s\n", failures ? "failed" : "checked");
  return failures ? 1 : 0;
}
