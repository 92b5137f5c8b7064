// Owning references to Python objects, and the C++ exception that carries "a Python error is set".
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <utility>

namespace vorka::py {

// Thrown when a CPython call failed and left the error indicator set. Entry points catch it and
// return NULL, so the interpreter sees the original exception unchanged.
struct Error {};

[[noreturn]] inline void raise() { throw Error{}; }
[[noreturn]] inline void raise(PyObject* type, const char* msg) {
  PyErr_SetString(type, msg);
  throw Error{};
}

// An owned reference (or null). Copying increments, moving transfers.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// Takes ownership of a new reference, throwing if the call that produced it failed.
inline Ref ok(PyObject* p) {
  if (!p) raise();
  return Ref::steal(p);
}
// Checks the status of a CPython call that returns -1 on failure.
inline int ok(int status) {
  if (status < 0) raise();
  return status;
}

// None, as a result.
inline Ref none() { return Ref::borrow(Py_None); }

// Runs `body` for an entry point the interpreter calls, and turns whatever it throws into the
// interpreter's error indicator: the one place where C++ exceptions become Python errors. False
// when an error is set.
template <class Fn>
bool guarded(Fn&& body) noexcept {
  try {
    body();
    return true;
  } catch (const Error&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error without exception set");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  }
  return false;
}
// The same for an entry point that returns a new reference, or null with an error set.
template <class Fn>
PyObject* guarded_result(Fn&& body) noexcept {
  PyObject* result = nullptr;
  guarded([&] { result = body().release(); });
  return result;
}

}  // namespace vorka::py
