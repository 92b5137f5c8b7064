/*
 * Builds a Python class from native function specs by filling a class body with __module__,
 * __qualname__, __doc__ and one function per member, wrapped as classmethod or staticmethod by its
 * binding, then calling type(name, bases, body). Once the class exists, each member function is
 * given it as its owner.
 */
#include "python/classes.h"

#include <vector>

#include "python/num.h"
#include "python/own.h"

namespace vorka::py {

Ref make_class(PyObject* ns, const char* name, std::initializer_list<Member> members,
               PyObject* bases, const char* doc) {
  Ref body = ok(PyDict_New());
  Ref module = lookup(ns, VORKA_NAME("__name__"));
  // __module__ is set only when the namespace has a __name__.
  if (module) ok(PyDict_SetItemString(body.get(), "__module__", module.get()));
  Ref qualname = ok(PyUnicode_FromString(name));
  ok(PyDict_SetItemString(body.get(), "__qualname__", qualname.get()));
  Ref doc_text = doc ? ok(PyUnicode_FromString(doc)) : Ref::borrow(Py_None);
  ok(PyDict_SetItemString(body.get(), "__doc__", doc_text.get()));
  std::vector<Ref> functions;
  for (const Member& m : members) {
    Ref fn = make_function(*m.spec, ns,
                           {.qualname_prefix = name, .defaults = m.defaults, .annotations = m.annotations});
    // Kept before wrapping, so the owner is later set on the function itself, not on its
    // classmethod or staticmethod wrapper.
    functions.push_back(fn);
    if (m.binding == Member::Class) fn = ok(PyClassMethod_New(fn.get()));
    if (m.binding == Member::Static) fn = ok(PyStaticMethod_New(fn.get()));
    ok(PyDict_SetItemString(body.get(), m.spec->name, fn.get()));
  }
  Ref cls_name = ok(PyUnicode_FromString(name));
  Ref base_tuple = bases ? Ref::borrow(bases)
                         : ok(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  Ref cls = call(reinterpret_cast<PyObject*>(&PyType_Type), {cls_name.get(), base_tuple.get(), body.get()});
  // What the __class__ cell is to a method written in Python: the class super() starts after.
  for (Ref& fn : functions)
    reinterpret_cast<Function*>(fn.get())->owner = Py_NewRef(cls.get());
  return cls;
}

}  // namespace vorka::py
