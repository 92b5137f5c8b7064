// Run-time choice of a CPU code path, one mechanism for every algorithm family: a table of paths
// in order of preference, each with a name and the CPU features it needs, and a way to force a
// path by name (for tests and benchmarks of every path on one machine).
//
// Forcing: VORKA_CPU_PATHS holds comma-separated `family=path` entries, for example
// "sm4=aesni,ghash=pclmul,sm3=portable,sm2-field=portable,sm2-scan=avx2". Families are "sm4",
// "ghash", "sm3", "sm2-field", "sm2-scan" and "sm2-base"; an entry for another family is ignored, and of two
// entries for one family the later counts. A family may also have a variable of its own (an
// alias kept for existing scripts: VORKA_SM4_IMPL, VORKA_GHASH_IMPL, VORKA_SM2_SCAN); set and not
// empty, it wins over VORKA_CPU_PATHS, being the narrower of the two.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "crypto/cpu.h"

namespace vorka::dispatch {

// The variable that names paths for every family.
inline constexpr char kPathsVariable[] = "VORKA_CPU_PATHS";

// How much of a forced name is kept (and reported).
inline constexpr size_t kMaxForcedName = 127;

// The path in use, and the forced name when it named a path this CPU cannot run (the default
// path runs then, and the caller that lets users force a path reports the refusal).
template <class Impl>
struct Choice {
  const Impl* impl = nullptr;
  const char* forced_by = nullptr;  // the variable the forced name came from, if any
  char refused[kMaxForcedName + 1] = {};
  const char* refused_name() const { return refused[0] ? refused : nullptr; }
};

namespace detail {

inline const char* read_variable(const char* name) {
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // getenv: read once, the value is copied out immediately
#endif
  return std::getenv(name);
}

// Copies at most kMaxForcedName bytes of [begin, end) to out. Copied rather than pointed to: a
// later setenv may free the environment's copy.
inline void copy_name(const char* begin, const char* end, char (&out)[kMaxForcedName + 1]) {
  size_t n = 0;
  for (; n < kMaxForcedName && begin + n != end; ++n) out[n] = begin[n];
  out[n] = '\0';
}

// The path `list` (VORKA_CPU_PATHS's syntax) names for `family`, copied to out; false when it
// names none (an empty path names none either).
inline bool find_in_list(const char* list, const char* family, char (&out)[kMaxForcedName + 1]) {
  const size_t family_len = std::strlen(family);
  bool found = false;
  for (const char* entry = list; *entry;) {
    const char* end = std::strchr(entry, ',');
    if (!end) end = entry + std::strlen(entry);
    const size_t len = static_cast<size_t>(end - entry);
    const char* eq = static_cast<const char*>(std::memchr(entry, '=', len));
    if (eq && static_cast<size_t>(eq - entry) == family_len &&
        std::memcmp(entry, family, family_len) == 0) {
      copy_name(eq + 1, end, out);
      found = out[0] != '\0';
    }
    entry = *end ? end + 1 : end;
  }
  return found;
}

}  // namespace detail

// `Impl` has `const char* name` and `bool (*supported)(const cpu::Features&)`; the table's last
// entry runs anywhere. `family` is the family's name in VORKA_CPU_PATHS; `alias`, if not null,
// its own variable. Reads the variables once, when called.
template <class Impl, size_t N>
Choice<Impl> choose(const Impl (&impls)[N], const char* family, const char* alias = nullptr) {
  const cpu::Features& f = cpu::features();
  Choice<Impl> c;
  for (const Impl& i : impls) {
    if (i.supported(f)) {
      c.impl = &i;
      break;
    }
  }
  char forced[kMaxForcedName + 1] = {};
  const char* value = alias ? detail::read_variable(alias) : nullptr;
  if (value && *value) {
    detail::copy_name(value, value + std::strlen(value), forced);
    c.forced_by = alias;
  } else if ((value = detail::read_variable(kPathsVariable)) &&
             detail::find_in_list(value, family, forced)) {
    c.forced_by = kPathsVariable;
  } else {
    return c;
  }
  for (const Impl& i : impls) {
    if (std::strcmp(forced, i.name) == 0 && i.supported(f)) {
      c.impl = &i;
      return c;
    }
  }
  std::memcpy(c.refused, forced, sizeof forced);
  return c;
}

// A family's forced name that this CPU cannot run, for the caller that reports it: the variable
// that named it (null: none), the name (null: nothing refused) and the family's runnable().
struct Refusal {
  const char* variable = nullptr;
  const char* name = nullptr;
  size_t (*runnable)(const char** names, size_t max) noexcept = nullptr;
};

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

// The Refusal of `c`, a choice among `Impls`.
template <const auto& Impls, class Impl>
Refusal refusal(const Choice<Impl>& c) {
  return {c.forced_by, c.refused_name(),
          [](const char** names, size_t max) noexcept { return runnable(Impls, names, max); }};
}

}  // namespace vorka::dispatch
