#include "python/native_type.h"

#include <cstring>

namespace vorka::py {

Ref make_type(PyType_Spec& desc, PyObject* base) {
  if (!base) return ok(PyType_FromSpec(&desc));
  Ref bases = ok(PyTuple_Pack(1, base));
  return ok(PyType_FromSpecWithBases(&desc, bases.get()));
}

void define_builtin(PyObject* ns, PyMethodDef& def, PyObject* self) {
  PyObject* module_name = PyDict_GetItemString(ns, "__name__");  // borrowed; used at once
  if (!module_name) raise(PyExc_SystemError, "module namespace without __name__");
  Ref module_name_ref = Ref::borrow(module_name);
  Ref fn = ok(PyCFunction_NewEx(&def, self, module_name_ref.get()));
  ok(PyDict_SetItemString(ns, def.ml_name, fn.get()));
}

Ref define_exception(PyObject* ns, const char* dotted_name, PyObject* base, const char* doc) {
  Ref cls = ok(PyErr_NewExceptionWithDoc(dotted_name, doc, base, nullptr));
  const char* dot = std::strrchr(dotted_name, '.');
  ok(PyDict_SetItemString(ns, dot ? dot + 1 : dotted_name, cls.get()));
  return cls;
}

}  // namespace vorka::py
