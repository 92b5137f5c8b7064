/*
 * Raises the ImportError for a forced CPU path this CPU cannot run, quoting the variable that
 * forced it, its value and the paths the CPU can run.
 */
#include "python/cpu_paths.h"

#include <algorithm>
#include <cstring>

namespace vorka::py {

void refuse_forced_path(const char* variable, const char* family, const char* what,
                        const char* refused,
                        size_t (*runnable_paths)(const char** names, size_t max)) {
  // A null name means nothing was refused, so this returns with no error set.
  if (!refused) return;
  // A null variable is treated as the shared VORKA_CPU_PATHS.
  if (!variable) variable = "VORKA_CPU_PATHS";
  const char* names[16];
  // Clips the reported count to the 16 slots of names.
  const size_t n = std::min(runnable_paths(names, 16), size_t{16});
  Ref listed = ok(PyList_New(0));
  for (size_t i = 0; i < n; ++i)
    ok(PyList_Append(listed.get(), ok(PyUnicode_FromString(names[i])).get()));
  Ref runnable = ok(PyUnicode_Join(ok(PyUnicode_FromString(", ")).get(), listed.get()));
  // Any bytes at all can be in the environment; they show escaped rather than fail to decode.
  Ref value = ok(PyUnicode_DecodeUTF8(refused, static_cast<Py_ssize_t>(std::strlen(refused)),
                                      "backslashreplace"));
  // Only the shared variable's message names the family entry.
  if (std::strcmp(variable, "VORKA_CPU_PATHS") == 0)
    PyErr_Format(PyExc_ImportError,
                 "VORKA_CPU_PATHS gives %s=%R, no %s path this CPU can run; it can run: %U", family,
                 value.get(), what, runnable.get());
  else
    PyErr_Format(PyExc_ImportError, "%s=%R names no %s path this CPU can run; it can run: %U",
                 variable, value.get(), what, runnable.get());
  raise();
}

}  // namespace vorka::py
