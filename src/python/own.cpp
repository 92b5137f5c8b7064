#include "python/own.h"

#include "python/convert.h"

namespace vorka::py {

Ref lookup(PyObject* dict, PyObject* name) {
  if (!dict) raise(PyExc_RuntimeError, "the namespace was cleared by the garbage collector");
  return cpython::dict_item(dict, name);
}

namespace {

bool method_holds(PyObject* self, PyObject* name, const FunctionSpec& spec) {
  // A lookup the object customises can answer anything: count it as not our own.
  if (Py_TYPE(self)->tp_getattro != PyObject_GenericGetAttr) return false;
  Ref m = Ref::steal(PyObject_GetAttr(self, name));
  if (!m) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
    PyErr_Clear();  // a missing method: the exact path raises the AttributeError itself
    return false;
  }
  return PyMethod_Check(m.get()) && is_own(PyMethod_GET_FUNCTION(m.get()), spec);
}

}  // namespace

bool need_holds(Function& f, PyObject* self, const Need& n) {
  switch (n.kind) {
    case Need::Global:
      return is_own(lookup(f.globals, n.name).get(), *n.spec);
    case Need::ModuleFunction: {
      Ref mod = lookup(f.globals, n.name);
      if (!mod || !PyModule_CheckExact(mod.get())) return false;
      return is_own(lookup(PyModule_GetDict(mod.get()), n.attr).get(), *n.spec);
    }
    case Need::Method:
      return self && method_holds(self, n.name, *n.spec);
    case Need::WordTable:
      return list_holds_words(lookup(f.globals, n.name).get(), n.words, n.nwords);
  }
  return false;
}

bool all_own(Function& f, PyObject* self, std::initializer_list<Need> needs) {
  for (const Need& n : needs)
    if (!need_holds(f, self, n)) return false;
  return true;
}

}  // namespace vorka::py
