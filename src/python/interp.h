// State that belongs to one interpreter. Every sub-interpreter imports the library afresh and
// has objects of its own (its modules, their functions, the classes of its imports), so what a
// module remembers past its start-up -- the objects it bound then, settings made by a call --
// lives in the running interpreter's own state dictionary, never in a process-wide static that
// another interpreter would then read.
#pragma once
#include "python/ref.h"

namespace vorka::py {

// The value kept under `key` for the running interpreter, or null when there is none.
Ref interp_get(PyObject* key);
// Keeps `value` under `key` for the running interpreter (replacing what was there).
void interp_set(PyObject* key, PyObject* value);

}  // namespace vorka::py
