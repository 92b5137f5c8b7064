/*
 * Builds per-interpreter heap types from static specs, and binds builtin functions and exception
 * classes into a module namespace, taking __module__ from that namespace's __name__.
 */
#include "python/native_type.h"

#include <cstring>

namespace vorka::py {

Ref make_type(PyType_Spec& desc, PyObject* base) {
  if (!base) return ok(PyType_FromSpec(&desc));
  Ref bases = ok(PyTuple_Pack(1, base));
  return ok(PyType_FromSpecWithBases(&desc, bases.get()));
}

namespace {

Ref module_name(PyObject* ns) {
  // A missing __name__ is treated as a broken namespace and raises SystemError.
  PyObject* name = PyDict_GetItemString(ns, "__name__");  // borrowed; owned at once
  if (!name) raise(PyExc_SystemError, "module namespace without __name__");
  return Ref::borrow(name);
}

}  // namespace

void define_builtin(PyObject* ns, PyMethodDef& def, PyObject* self) {
  Ref fn = ok(PyCFunction_NewEx(&def, self, module_name(ns).get()));
  ok(PyDict_SetItemString(ns, def.ml_name, fn.get()));
}

void define_builtin_of_class(PyObject* ns, PyMethodDef& def, PyObject* cls) {
  Ref fn = ok(PyCMethod_New(&def, nullptr, module_name(ns).get(), reinterpret_cast<PyTypeObject*>(cls)));
  ok(PyDict_SetItemString(ns, def.ml_name, fn.get()));
}

Ref define_exception(PyObject* ns, const char* dotted_name, PyObject* base, const char* doc) {
  Ref cls = ok(PyErr_NewExceptionWithDoc(dotted_name, doc, base, nullptr));
  // The class is bound under the text after the last dot, so "pkg.mod.Err" binds "Err"; a name
  // with no dot is bound whole.
  const char* dot = std::strrchr(dotted_name, '.');
  ok(PyDict_SetItemString(ns, dot ? dot + 1 : dotted_name, cls.get()));
  return cls;
}

}  // namespace vorka::py
