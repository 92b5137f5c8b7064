#include "crypto/random.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#if defined(_MSC_VER)
// CMake links bcrypt for every Windows build; the pragma also covers MSVC builds made without it.
#pragma comment(lib, "bcrypt.lib")
#endif
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace vorka::random {

bool fill(uint8_t* buf, size_t len) noexcept {
#if defined(_WIN32)
  while (len > 0) {
    ULONG chunk = len > 0x10000000 ? 0x10000000 : static_cast<ULONG>(len);
    if (BCryptGenRandom(nullptr, buf, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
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

}  // namespace vorka::random
