#include "python/interp.h"

namespace vorka::py {
namespace {

PyObject* state_dict() {  // borrowed; null (no error set) when the interpreter keeps none
  return PyInterpreterState_GetDict(PyInterpreterState_Get());
}

}  // namespace

Ref interp_get(PyObject* key) {
  PyObject* dict = state_dict();
  if (!dict) return Ref();
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v && PyErr_Occurred()) raise();
  return Ref::borrow(v);
}

void interp_set(PyObject* key, PyObject* value) {
  PyObject* dict = state_dict();
  if (!dict) raise(PyExc_RuntimeError, "this interpreter keeps no state for extensions");
  ok(PyDict_SetItem(dict, key, value));
}

}  // namespace vorka::py
