// Helpers of the constant-time checks that run under valgrind: marking secrets undefined for
// memcheck, revealing and comparing results, and a fixed generator so runs repeat exactly.
#pragma once
#include <valgrind/memcheck.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ct_check {

inline int failures = 0;

inline void secret(const void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
inline void reveal(const void* p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

// Reveals both results (only outputs are public) and counts a failure when they differ.
inline bool matches(const void* a, const void* b, size_t n) {
  reveal(a, n);
  reveal(b, n);
  if (std::memcmp(a, b, n) == 0) return true;
  ++failures;
  return false;
}

// Fills `k` with bytes from a fixed linear congruential generator.
inline void fill(uint8_t* k, size_t n, uint32_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    k[i] = static_cast<uint8_t>(state >> 24);
  }
}

}  // namespace ct_check
