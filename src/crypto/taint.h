// Marks for the whole-process taint check. Kept apart from common.h so that files which include
// platform headers (the random source includes windows.h) need nothing else.
#pragma once
#include <cstddef>

#if defined(VORKA_CT_TAINT)
#include <valgrind/memcheck.h>
#endif

namespace vorka::crypto {
namespace {

// Builds with VORKA_CT_TAINT run under valgrind's memcheck with every secret marked undefined, so
// memcheck reports each branch and each memory address that depends on one
// (scripts/taint-check.sh). These two mark where secrets are born (the OS random bytes) and where
// a value computed from secrets is public by design (a signature, a ciphertext, whether a random
// draw was rejected). In every other build they do nothing.
inline void ct_secret(const void* p, size_t n) noexcept {
#if defined(VORKA_CT_TAINT)
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
  (void)p, (void)n;
#endif
}
inline void ct_public(const void* p, size_t n) noexcept {
#if defined(VORKA_CT_TAINT)
  VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p, (void)n;
#endif
}
// A value that is public by design, released for use in a branch.
template <class T>
inline T ct_public_value(T v) noexcept {
  ct_public(&v, sizeof v);
  return v;
}

}  // namespace
}  // namespace vorka::crypto
