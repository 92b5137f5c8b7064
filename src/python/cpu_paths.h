// The bridge's side of forced CPU code paths (see crypto/dispatch.h).
#pragma once
#include <cstddef>

#include "crypto/dispatch.h"
#include "python/ref.h"

namespace vorka::py {

// A forced path that this CPU cannot run stops the import of a module that uses it: running the
// default path instead would let a check of the forced path pass without testing it. Raises
// ImportError naming the variable that forced it (`variable`, the crypto layer's
// forcing_variable(): the family's own, or VORKA_CPU_PATHS with its `family` entry), the name and
// the runnable paths when `refused` (refused_forced_path()) is not null.
void refuse_forced_path(const char* variable, const char* family, const char* what,
                        const char* refused,
                        size_t (*runnable_paths)(const char** names, size_t max));
inline void refuse_forced_path(const dispatch::Refusal& r, const char* family, const char* what) {
  refuse_forced_path(r.variable, family, what, r.name, r.runnable);
}

}  // namespace vorka::py
