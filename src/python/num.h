// Python-object arithmetic for the exact paths: each operator is the interpreter's own operation
// (PyNumber_*, rich comparison, subscription), so results and exceptions are exactly Python's.
#pragma once
#include "python/ref.h"

#include <cstdint>
#include <initializer_list>

namespace vorka::py {

inline Ref integer(long long v) { return ok(PyLong_FromLongLong(v)); }
inline Ref uinteger(unsigned long long v) { return ok(PyLong_FromUnsignedLongLong(v)); }

// One operand of an operation: an object (borrowed for the call) or a machine integer, made into
// an int for it.
class Operand {
 public:
  Operand(PyObject* o) : obj_(o) {}
  Operand(const Ref& r) : obj_(r.get()) {}
  Operand(long long v) : owned_(integer(v)), obj_(owned_.get()) {}
  Operand(int v) : Operand(static_cast<long long>(v)) {}
  Operand(long v) : Operand(static_cast<long long>(v)) {}
  Operand(unsigned long long v) : owned_(uinteger(v)), obj_(owned_.get()) {}
  PyObject* get() const { return obj_; }

 private:
  Ref owned_;
  PyObject* obj_;
};

// The interpreter's binary and unary operators, by name. C++ leaves the order in which the
// arguments of one call are evaluated open while Python evaluates left to right, so the exact
// paths write one operation per statement and nest none: the order is the code's order.
#define VORKA_BINOP(name, fn) \
  inline Ref name(Operand a, Operand b) { return ok(fn(a.get(), b.get())); }
VORKA_BINOP(add, PyNumber_Add)
VORKA_BINOP(sub, PyNumber_Subtract)
VORKA_BINOP(mul, PyNumber_Multiply)
VORKA_BINOP(mod, PyNumber_Remainder)
VORKA_BINOP(lshift, PyNumber_Lshift)
VORKA_BINOP(rshift, PyNumber_Rshift)
VORKA_BINOP(bit_and, PyNumber_And)
VORKA_BINOP(bit_or, PyNumber_Or)
VORKA_BINOP(bit_xor, PyNumber_Xor)
VORKA_BINOP(floordiv, PyNumber_FloorDivide)
VORKA_BINOP(truediv, PyNumber_TrueDivide)
#undef VORKA_BINOP
inline Ref neg(Operand a) { return ok(PyNumber_Negative(a.get())); }
inline Ref invert(Operand a) { return ok(PyNumber_Invert(a.get())); }

inline bool truth(PyObject* o) { return ok(PyObject_IsTrue(o)) != 0; }
inline bool truth(const Ref& o) { return truth(o.get()); }

// `a <op> b` evaluated and then tested for truth, as an `if` statement does.
inline bool compare(PyObject* a, PyObject* b, int op) {
  return truth(ok(PyObject_RichCompare(a, b, op)));
}
inline bool compare(const Ref& a, long long b, int op) {
  return compare(a.get(), integer(b).get(), op);
}

// obj[i] (at: a machine index), obj[start:stop] (null bounds mean "omitted"), obj[i] = v.
inline Ref at(PyObject* obj, Py_ssize_t i) { return ok(PyObject_GetItem(obj, integer(i).get())); }
inline Ref item(PyObject* obj, PyObject* key) { return ok(PyObject_GetItem(obj, key)); }
// An exact list sliced with int or omitted bounds is copied natively (see list_slice).
Ref slice(PyObject* obj, PyObject* start, PyObject* stop);
inline void set_item(PyObject* obj, Py_ssize_t i, PyObject* v) {
  ok(PyObject_SetItem(obj, integer(i).get(), v));
}

// [a, b, ...] as a new list.
inline Ref list_of(std::initializer_list<PyObject*> items) {
  Ref l = ok(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (PyObject* o : items) PyList_SET_ITEM(l.get(), i++, Py_NewRef(o));
  return l;
}

inline Ref attr(PyObject* obj, PyObject* name) { return ok(PyObject_GetAttr(obj, name)); }
inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
  return ok(PyObject_Vectorcall(callable, const_cast<PyObject* const*>(args.begin()), args.size(),
                                nullptr));
}
inline Ref call(const Ref& callable, std::initializer_list<PyObject*> args) { return call(callable.get(), args); }
inline Ref call_method(PyObject* obj, PyObject* name, std::initializer_list<PyObject*> args) {
  Ref m = attr(obj, name);
  return call(m.get(), args);
}
inline Ref call_method(const Ref& obj, PyObject* name, std::initializer_list<PyObject*> args) {
  return call_method(obj.get(), name, args);
}
inline Py_ssize_t length(PyObject* obj) {
  Py_ssize_t n = PyObject_Size(obj);
  if (n < 0) raise();
  return n;
}

}  // namespace vorka::py
