#include "crypto/random.h"

// macOS has no getrandom; its getentropy (macOS 10.12 on) reads the kernel's generator. Linux's
// C library has getentropy too, with the same 256-byte limit, so defining VORKA_RANDOM_GETENTROPY
// builds the macOS form on Linux, where it can be run (tests/native/random_fill_check.cpp).
#if defined(__APPLE__) && !defined(VORKA_RANDOM_GETENTROPY)
#define VORKA_RANDOM_GETENTROPY 1
#endif

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#if defined(_MSC_VER)
// CMake links bcrypt for every Windows build; the pragma also covers MSVC builds made without it.
#pragma comment(lib, "bcrypt.lib")
#endif
#elif defined(VORKA_RANDOM_GETENTROPY)
#include <sys/types.h>  // older macOS SDKs use size_t in <sys/random.h> without declaring it
#include <sys/random.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

#include "crypto/taint.h"

namespace vorka::random {
namespace {

bool os_fill(uint8_t* buf, size_t len) noexcept {
#if defined(_WIN32)
  while (len > 0) {
    ULONG chunk = len > 0x10000000 ? 0x10000000 : static_cast<ULONG>(len);
    if (BCryptGenRandom(nullptr, buf, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    buf += chunk;
    len -= chunk;
  }
  return true;
#elif defined(VORKA_RANDOM_GETENTROPY)
  // getentropy refuses more than 256 bytes per call; below that it fills everything or fails.
  constexpr size_t kMaxCall = 256;
  while (len > 0) {
    const size_t chunk = len < kMaxCall ? len : kMaxCall;
    if (getentropy(buf, chunk) != 0) return false;
    buf += chunk;
    len -= chunk;
  }
  return true;
#else
  while (len > 0) {
    ssize_t got = getrandom(buf, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += got;
    len -= static_cast<size_t>(got);
  }
  return true;
#endif
}

}  // namespace

bool fill(uint8_t* buf, size_t len) noexcept {
  if (!os_fill(buf, len)) return false;
  crypto::ct_secret(buf, len);  // every random byte is a secret until the code says otherwise
  return true;
}

}  // namespace vorka::random
