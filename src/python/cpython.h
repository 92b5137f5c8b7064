// Every use of CPython internals lives behind this header, so the ties of the library to the
// interpreter's object layouts are visible in one place, version by version:
//   - ints: 3.11 keeps the sign and the count of 30-bit digits in ob_size; 3.12 and later keep
//     them in long_value.lv_tag (count << 3 | sign code), with the documented
//     PyUnstable_Long_IsCompact/CompactValue for one-digit values;
//   - the item array of lists (ob_item and its room, allocated: the same on every version);
//   - the small-int cache (see convert.cpp, which reads list items of 0..255 by their address);
//   - ints of a fixed two-digit shape made with the private _PyLong_New, for secret words;
//   - the version tag of dicts (3.11 to 3.13), which tells that a module namespace is unchanged;
//   - the private bytes resizing, and on 3.11/3.12 the private byte-array conversions (3.13 has
//     documented PyLong_AsNativeBytes / PyLong_FromUnsignedNativeBytes);
//   - the word in which the GIL records that it is held (cpython_gil.cpp, which alone includes the
//     interpreter's internal headers): 3.11 keeps one GIL in the runtime state, 3.12 and 3.13 one
//     per interpreter, pointed to from the interpreter state.
// check_layout() proves the int decoding against the interpreter's own conversions once per
// interpreter at start-up, so an interpreter whose layout differs fails the import loudly instead
// of giving wrong numbers.
#pragma once
#include "python/ref.h"

#include <cstddef>
#include <cstdint>

#if PY_VERSION_HEX < 0x030B0000
#error "vorka needs CPython 3.11 or newer"
#endif
#if PyLong_SHIFT != 30
#error "vorka reads ints as 30-bit digits; this interpreter was built with another digit size"
#endif

namespace vorka::py::cpython {

inline constexpr int kLongShift = PyLong_SHIFT;

// The sign (-1, 0, 1) and digit count of an exact int.
inline int long_sign(PyObject* o) {
#if PY_VERSION_HEX >= 0x030C0000
  const uintptr_t tag = reinterpret_cast<PyLongObject*>(o)->long_value.lv_tag;
  return 1 - static_cast<int>(tag & 3);  // sign code: 0 positive, 1 zero, 2 negative
#else
  const Py_ssize_t size = Py_SIZE(o);
  return size < 0 ? -1 : size > 0;
#endif
}

// The value of a non-negative exact int below 2^63 (at most three 30-bit digits, the top one
// below 8), or false for anything else. Never raises.
inline bool long_u63(PyObject* o, unsigned long long& out) {
  const digit* d;
  Py_ssize_t n;
#if PY_VERSION_HEX >= 0x030C0000
  PyLongObject* lo = reinterpret_cast<PyLongObject*>(o);
  if (PyUnstable_Long_IsCompact(lo)) {
    const Py_ssize_t v = PyUnstable_Long_CompactValue(lo);
    out = static_cast<unsigned long long>(v);
    return v >= 0;
  }
  const uintptr_t tag = lo->long_value.lv_tag;
  if ((tag & 3) != 0) return false;  // negative (zero is compact)
  n = static_cast<Py_ssize_t>(tag >> 3);
  d = lo->long_value.ob_digit;
#else
  n = Py_SIZE(o);
  d = reinterpret_cast<PyLongObject*>(o)->ob_digit;
  if (n == 0) {
    out = 0;
    return true;
  }
  if (n == 1) {
    out = d[0];
    return true;
  }
#endif
  if (n == 2) {
    out = d[0] | (static_cast<unsigned long long>(d[1]) << 30);
    return true;
  }
  if (n == 3 && (d[2] >> 3) == 0) {
    out = d[0] | (static_cast<unsigned long long>(d[1]) << 30) | (static_cast<unsigned long long>(d[2]) << 60);
    return true;
  }
  return false;
}

// ---- ints of one shape, for secrets ---------------------------------------------------------
// An int's usual shape follows its value -- one digit or two, a cached object below 257 -- and the
// interpreter's constructors and readers branch on it. Secret words (the SM4 round keys) are made
// in one shape whatever their value: two digits allocated and both written, the digit count and
// sign computed with masks.

inline digit* long_digits(PyObject* o) {
#if PY_VERSION_HEX >= 0x030C0000
  return reinterpret_cast<PyLongObject*>(o)->long_value.ob_digit;
#else
  return reinterpret_cast<PyLongObject*>(o)->ob_digit;
#endif
}
// A new int of value v with two digits allocated and written, and its digit count and sign set
// without a branch on v. Values of 0..256 are then new objects: equal to the cached small ints,
// not the same objects.
Ref long_from_u32_fixed(uint32_t v);
// Gives an int that long_from_u32_fixed made, and that nothing outside the caller can reach, the
// value v in the same shape, without a branch on v.
void long_fixed_set(PyObject* o, uint32_t v);
// The value of an int that long_from_u32_fixed made, from both digits, without a branch. Only for
// such ints: any other int may have a single digit allocated.
inline uint32_t long_fixed_value(PyObject* o) {
  const digit* d = long_digits(o);
  return static_cast<uint32_t>(d[0] | (d[1] << kLongShift));
}
// Turns an int that long_from_u32_fixed made, and that nothing else references, into zero: the
// secret is gone from memory before the int is freed, and freeing it (which branches on the
// value's shape) no longer depends on the secret.
void long_fixed_clear(PyObject* o);

inline PyObject** list_items(PyObject* list) { return reinterpret_cast<PyListObject*>(list)->ob_item; }
// How many items the list's item array has room for (its length or more).
inline Py_ssize_t list_allocated(PyObject* list) { return reinterpret_cast<PyListObject*>(list)->allocated; }

// The non-negative int whose big-endian bytes are `data`.
inline Ref long_from_be(const uint8_t* data, size_t n) {
#if PY_VERSION_HEX >= 0x030D0000
  return ok(PyLong_FromUnsignedNativeBytes(data, n, Py_ASNATIVEBYTES_BIG_ENDIAN));
#else
  return ok(_PyLong_FromByteArray(data, n, /*little_endian=*/0, /*is_signed=*/0));
#endif
}
// The big-endian bytes of a non-negative exact int that fits in `n` bytes; false (no error set)
// when it is negative or too large.
inline bool long_to_be(PyObject* o, uint8_t* out, size_t n) {
  if (long_sign(o) < 0) return false;
#if PY_VERSION_HEX >= 0x030D0000
  const Py_ssize_t need = PyLong_AsNativeBytes(
      o, out, static_cast<Py_ssize_t>(n), Py_ASNATIVEBYTES_BIG_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER);
  if (need < 0) {
    PyErr_Clear();
    return false;
  }
  return static_cast<size_t>(need) <= n;
#else
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(o), out, n, 0, 0) < 0) {
    PyErr_Clear();
    return false;
  }
  return true;
#endif
}

// Shrinks a bytes object that only the caller references.
inline void bytes_resize(Ref& b, Py_ssize_t size) {
  PyObject* raw = b.release();
  if (_PyBytes_Resize(&raw, size) < 0) raise();
  b = Ref::steal(raw);
}

// dict[key] as an owned reference, or null when the key is missing; raises when the lookup does.
inline Ref dict_item(PyObject* dict, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* v = nullptr;
  if (PyDict_GetItemRef(dict, key, &v) < 0) raise();
  return Ref::steal(v);
#else
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v && PyErr_Occurred()) raise();
  return Ref::borrow(v);
#endif
}

// A number that changes whenever the dict changes (an item added, replaced by another object,
// deleted, the dict cleared), and that no other dict of the interpreter has had: the version tag
// 3.11 to 3.13 keep in every dict (3.12 deprecated the field; check_layout proves it still moves).
// False on versions without one: what was read from the dict is then read again.
inline bool dict_tag(PyObject* dict, uint64_t& tag) {
#if PY_VERSION_HEX < 0x030E0000
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  tag = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
  return true;
#else
  (void)dict;
  (void)tag;
  return false;
#endif
}

// Start-up proof that the int decoding above agrees with the interpreter's own conversions;
// raises ImportError when it does not.
void check_layout();

// The word in which the current interpreter's GIL records that it is held (nonzero while some
// thread holds it), or null on versions whose layout is not known here. Called with the GIL held;
// the word lives as long as the interpreter. Only ever read, as a hint (python/gil.h).
const int* gil_held_word() noexcept;

}  // namespace vorka::py::cpython
