#include "python/gil.h"

#include <atomic>
#include <chrono>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vorka::py {
namespace {

// Tells the core that this is a wait loop (less power, and the other hyperthread runs faster).
inline void relax() noexcept {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_pause();
#elif defined(_MSC_VER) && defined(_M_ARM64)
  __yield();
#elif defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Long enough for the Python steps of a few other threads' calls, short next to the interpreter's
// switch interval (5 ms), after which a waiting thread takes the GIL anyway.
constexpr auto kMaxWait = std::chrono::microseconds(30);

// Set while a thread that waited here is taking the GIL: the others keep waiting rather than all
// reaching for it at once, when all but one would sleep. Shared by every interpreter: a hint only.
std::atomic<int> taking{0};

bool try_turn(std::atomic_ref<int>& word) noexcept {
  return word.load(std::memory_order_relaxed) == 0 && taking.load(std::memory_order_relaxed) == 0 &&
         taking.exchange(1, std::memory_order_acquire) == 0;
}

}  // namespace

bool wait_for_free_gil(const int* held) noexcept {
  if (!held) return false;
  std::atomic_ref<int> word(*const_cast<int*>(held));
  if (try_turn(word)) return true;
  const auto deadline = std::chrono::steady_clock::now() + kMaxWait;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      relax();
      if (try_turn(word)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void gil_taken() noexcept { taking.store(0, std::memory_order_release); }

}  // namespace vorka::py
