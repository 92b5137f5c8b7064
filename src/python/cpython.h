// Every use of CPython internals lives behind this header, so the ties of the library to the
// 3.11 interpreter are visible in one place: the layout of int objects (sign in ob_size, 30-bit
// digits in ob_digit), the item array of lists, the small-int cache (see convert.cpp, which reads
// list items of 0..255 by their address in that cache), and the private byte-array conversions
// and bytes resizing.
#pragma once
#include "python/ref.h"

#include <cstddef>
#include <cstdint>

namespace vorka::py::cpython {

// Number of 30-bit digits of an int, negative for negative values, 0 for zero.
inline Py_ssize_t long_signed_digits(PyObject* o) { return Py_SIZE(o); }
inline const digit* long_digits(PyObject* o) { return reinterpret_cast<PyLongObject*>(o)->ob_digit; }
inline constexpr int kLongShift = PyLong_SHIFT;

inline PyObject** list_items(PyObject* list) { return reinterpret_cast<PyListObject*>(list)->ob_item; }

// The non-negative int whose big-endian bytes are `data`.
inline Ref long_from_be(const uint8_t* data, size_t n) {
  return ok(_PyLong_FromByteArray(data, n, /*little_endian=*/0, /*is_signed=*/0));
}
// The big-endian bytes of a non-negative exact int that fits in `n` bytes; false (no error set)
// when it is negative or too large.
inline bool long_to_be(PyObject* o, uint8_t* out, size_t n) {
  if (Py_SIZE(o) < 0) return false;
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(o), out, n, 0, 0) < 0) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// Shrinks a bytes object that only the caller references.
inline void bytes_resize(Ref& b, Py_ssize_t size) {
  PyObject* raw = b.release();
  if (_PyBytes_Resize(&raw, size) < 0) raise();
  b = Ref::steal(raw);
}

}  // namespace vorka::py::cpython
