// Native classes whose instances keep C state (a hash state, round keys), for the bytes API.
// Each interpreter makes its own heap type from a static type description at its module's start-up,
// so isolated interpreters never share one; module-level functions that need the type (or any
// other per-interpreter object) carry it as their `self`.
#pragma once
#include "python/ref.h"

namespace vorka::py {

// A heap type made from the static type description `desc` for the running interpreter. Its name
// is the dotted "module.Class" the class shows as its __module__ and __qualname__. `base` may be
// null.
Ref make_type(PyType_Spec& desc, PyObject* base = nullptr);

// Binds a builtin function made from `def` in the module namespace `ns`, with `self` (kept alive
// by the function) as its first C argument and the module's __name__ as its __module__.
void define_builtin(PyObject* ns, PyMethodDef& def, PyObject* self);

// The same for a METH_METHOD builtin: `cls` (kept alive by the function) comes as its defining
// class, and the function has no __self__, so it shows as a plain function.
void define_builtin_of_class(PyObject* ns, PyMethodDef& def, PyObject* cls);

// A new exception class `dotted_name` ("module.Name") derived from `base`, bound in `ns` under
// its last component and returned.
Ref define_exception(PyObject* ns, const char* dotted_name, PyObject* base, const char* doc);

// True when `obj` is an instance of the heap type whose tp_dealloc is `dealloc` (a subclass's
// instances included): one compare tells a type's objects from any other, in any interpreter.
inline bool has_dealloc(PyObject* obj, destructor dealloc) {
  for (PyTypeObject* t = Py_TYPE(obj); t; t = t->tp_base)
    if (t->tp_dealloc == dealloc) return true;
  return false;
}

}  // namespace vorka::py
