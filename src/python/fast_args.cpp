/*
 * Binds the arguments of a fast call to a builtin's declared parameters, filling `out`
 * positionally first and then by keyword name. Each failure sets the same TypeError text the
 * interpreter uses for builtins and calls raise().
 */
#include "python/fast_args.h"

namespace vorka::py {

void bind(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out) {
  if (nargs > params.positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional argument%s (%zd given)",
                 params.function, params.positional, params.positional == 1 ? "" : "s", nargs);
    raise();
  }
  // Every slot is written, so a parameter left unfilled here reads as null.
  for (int i = 0; i < params.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int j = 0;
    while (j < params.count && PyUnicode_CompareWithASCIIString(key, params.names[j]) != 0) ++j;
    if (j == params.count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", params.function, key);
      raise();
    }
    if (out[j]) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)",
                   params.function, params.names[j], j + 1);
      raise();
    }
    // Keyword values come after the positional ones in args, in kwnames order.
    out[j] = args[nargs + k];
  }
  // Only the first `required` slots are checked; optional ones may stay null.
  for (int i = 0; i < params.required; ++i)
    if (!out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", params.function,
                   params.names[i], i + 1);
      raise();
    }
}

}  // namespace vorka::py
