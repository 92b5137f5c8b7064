// gil_held_word (cpython.h): the one file that sees the interpreter's internal headers, for the
// layout of its GIL. Py_BUILD_CORE_MODULE gives access to them as the standard library's own
// extension modules get it (on Windows the interpreter's symbols stay imported).
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>

// Not with MSVC: the internal headers are not checked here under that compiler (the shipped
// Windows build), which then takes the GIL back the interpreter's own way.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000 && !defined(_MSC_VER)
#define VORKA_GIL_LAYOUT_KNOWN 1
// 3.11's atomics header takes <stdatomic.h>, which is C only, where the configuration names it;
// its compiler-builtin form declares the same layout and compiles as C++.
#undef HAVE_STD_ATOMIC
#include "internal/pycore_runtime.h"
#if PY_VERSION_HEX >= 0x030C0000
#include "internal/pycore_interp.h"
#endif
#endif

#include <atomic>

#include "python/cpython.h"

namespace vorka::py::cpython {
namespace {

const int* layout_word() noexcept {
#if !defined(VORKA_GIL_LAYOUT_KNOWN)
  return nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
  const _gil_runtime_state* gil = PyInterpreterState_Get()->ceval.gil;
  return gil ? reinterpret_cast<const int*>(&gil->locked) : nullptr;
#else
  return reinterpret_cast<const int*>(&_PyRuntime.ceval.gil.locked);
#endif
}

int read(const int* word) noexcept {
  return std::atomic_ref<int>(*const_cast<int*>(word)).load(std::memory_order_relaxed);
}

// Whether the word behaves as the GIL's: set while this thread holds the GIL, and clear at least
// once in a few moments without it (another thread may take the GIL in such a moment). A word
// that stayed set would make every wait run to its limit, so it is not used then.
bool behaves(const int* word) noexcept {
  if (!word || read(word) == 0) return false;
  for (int i = 0; i < 8; ++i) {
    PyThreadState* saved = PyEval_SaveThread();
    const bool clear = read(word) == 0;
    PyEval_RestoreThread(saved);
    if (clear) return true;
  }
  return false;
}

// 0: not yet checked, 1: the word behaves, 2: it does not. Not a function-local static: the check
// releases the GIL, and another thread blocked on a static's initialisation while holding the GIL
// would never let it back.
std::atomic<int> checked{0};

}  // namespace

const int* gil_held_word() noexcept {
  const int* word = layout_word();
  int state = checked.load(std::memory_order_acquire);
  if (state == 0) {
    state = behaves(word) ? 1 : 2;
    checked.store(state, std::memory_order_release);
  }
  return state == 1 ? word : nullptr;
}

}  // namespace vorka::py::cpython
