// Run-time choice of a CPU code path, one mechanism for every algorithm family: a table of paths
// in order of preference, each with a name and the CPU features it needs, and an environment
// variable that forces a path by name (for tests and benchmarks of every path on one machine).
#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "crypto/cpu.h"

namespace vorka::dispatch {

// How much of a refused forced name is kept (and reported).
inline constexpr size_t kMaxForcedName = 127;

// The path in use, and the forced name when the variable named a path this CPU cannot run (the
// default path runs then, and the caller that lets users force a path reports the refusal).
template <class Impl>
struct Choice {
  const Impl* impl = nullptr;
  char refused[kMaxForcedName + 1] = {};
  const char* refused_name() const { return refused[0] ? refused : nullptr; }
};

// `Impl` has `const char* name` and `bool (*supported)(const cpu::Features&)`; the table's last
// entry runs anywhere. Reads the variable once, when called.
template <class Impl, size_t N>
Choice<Impl> choose(const Impl (&impls)[N], const char* variable) {
  const cpu::Features& f = cpu::features();
  Choice<Impl> c;
  for (const Impl& i : impls) {
    if (i.supported(f)) {
      c.impl = &i;
      break;
    }
  }
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // getenv: read once, the value is copied out immediately
#endif
  const char* forced = std::getenv(variable);
  if (!forced || !*forced) return c;
  for (const Impl& i : impls) {
    if (std::strcmp(forced, i.name) == 0 && i.supported(f)) {
      c.impl = &i;
      return c;
    }
  }
  // Kept (truncated) rather than pointed to: a later setenv may free the environment's copy.
  size_t n = 0;
  for (; n < kMaxForcedName && forced[n]; ++n) c.refused[n] = forced[n];
  c.refused[n] = '\0';
  return c;
}

// The paths this CPU can run, the default first: writes the first `max` names to `names` and
// returns how many there are in all.
template <class Impl, size_t N>
size_t runnable(const Impl (&impls)[N], const char** names, size_t max) {
  const cpu::Features& f = cpu::features();
  size_t n = 0;
  for (const Impl& i : impls) {
    if (!i.supported(f)) continue;
    if (n < max) names[n] = i.name;
    ++n;
  }
  return n;
}

}  // namespace vorka::dispatch
