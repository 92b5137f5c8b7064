#include "python/cpython.h"

#include "crypto/common.h"

namespace vorka::py::cpython {
namespace {

// An int with room for `ndigits` digits, allocated by the interpreter as it allocates its own
// (its size and sign are the caller's to set). 3.14 marks _PyLong_New deprecated; it is still
// exported by every supported version, and check_layout proves what is built on it.
PyLongObject* new_long(Py_ssize_t ndigits) {
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  return _PyLong_New(ndigits);
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
}

// Marks a non-negative int as having `ndigits` significant digits (0 for zero).
void set_digit_count(PyLongObject* lo, uint64_t ndigits) {
#if PY_VERSION_HEX >= 0x030C0000
  // lv_tag: the count above the sign code, which is 0 for a positive value and 1 for zero.
  const uint64_t zero = 1 ^ ((ndigits | (0 - ndigits)) >> 63);
  lo->long_value.lv_tag = static_cast<uintptr_t>((ndigits << _PyLong_NON_SIZE_BITS) | zero);
#else
  Py_SET_SIZE(lo, static_cast<Py_ssize_t>(ndigits));
#endif
}

}  // namespace

Ref long_from_u32_fixed(uint32_t v) {
  PyLongObject* lo = new_long(2);
  if (!lo) raise();
  long_fixed_set(reinterpret_cast<PyObject*>(lo), v);
  return Ref::steal(reinterpret_cast<PyObject*>(lo));
}

void long_fixed_set(PyObject* o, uint32_t v) {
  PyLongObject* lo = reinterpret_cast<PyLongObject*>(o);
  const uint64_t x = crypto::value_barrier(v);
  const uint64_t high = x >> kLongShift;             // 0..3
  const uint64_t nonzero = (x + 0xFFFFFFFFu) >> 32;   // 1 when v != 0
  const uint64_t two_digits = (high + 3) >> 2;        // 1 when v >= 2^30
  digit* d = long_digits(reinterpret_cast<PyObject*>(lo));
  d[0] = static_cast<digit>(x & PyLong_MASK);
  d[1] = static_cast<digit>(high);
  set_digit_count(lo, nonzero + two_digits);
}

void long_fixed_clear(PyObject* o) {
  digit* d = long_digits(o);
  crypto::wipe(d, 2 * sizeof(digit));
  set_digit_count(reinterpret_cast<PyLongObject*>(o), 0);
}

void check_layout() {
  // Values around every digit boundary the readers handle, both signs, and past 2^63.
  static const long long kValues[] = {0, 1, 255, (1LL << 30) - 1, 1LL << 30, (1LL << 32) - 1,
                                      (1LL << 60) + 12345, (1LL << 62) + 7, 0x7FFFFFFFFFFFFFFFLL,
                                      -1, -(1LL << 40)};
  bool good = true;
  for (long long v : kValues) {
    Ref o = ok(PyLong_FromLongLong(v));
    unsigned long long got = 0;
    const bool read = long_u63(o.get(), got);
    good = good && read == (v >= 0) && (!read || got == static_cast<unsigned long long>(v)) &&
           long_sign(o.get()) == (v > 0) - (v < 0);
  }
  Ref big = ok(PyLong_FromUnsignedLongLong(1ULL << 63));
  unsigned long long ignored = 0;
  good = good && !long_u63(big.get(), ignored) && long_sign(big.get()) == 1;
  Ref negbig = ok(PyNumber_Negative(big.get()));
  good = good && !long_u63(negbig.get(), ignored) && long_sign(negbig.get()) == -1;
  const uint8_t be[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t back[9] = {};
  Ref from = long_from_be(be, sizeof be);
  Ref expect = ok(PyLong_FromString("010203040506070809", nullptr, 16));
  good = good && PyObject_RichCompareBool(from.get(), expect.get(), Py_EQ) == 1 &&
         long_to_be(from.get(), back, sizeof back) && back[0] == 1 && back[8] == 9 &&
         !long_to_be(from.get(), back, 8) && !long_to_be(negbig.get(), back, sizeof back);
  // The fixed-shape ints equal the interpreter's own at each digit boundary, and cleared they are
  // its zero.
  Ref zero = ok(PyLong_FromLong(0));
  for (uint32_t v : {0u, 1u, 256u, 257u, (1u << 30) - 1, 1u << 30, 0xFFFFFFFFu}) {
    Ref fixed = long_from_u32_fixed(v);
    Ref plain = ok(PyLong_FromUnsignedLong(v));
    unsigned long long got = 0;
    good = good && PyObject_RichCompareBool(fixed.get(), plain.get(), Py_EQ) == 1 &&
           PyObject_Hash(fixed.get()) == PyObject_Hash(plain.get()) &&
           PyLong_AsUnsignedLong(fixed.get()) == v && long_u63(fixed.get(), got) && got == v &&
           long_fixed_value(fixed.get()) == v && long_sign(fixed.get()) == (v != 0) &&
           PyObject_IsTrue(fixed.get()) == (v != 0);
    long_fixed_set(fixed.get(), ~v);  // only this function references it
    good = good && PyLong_AsUnsignedLong(fixed.get()) == static_cast<uint32_t>(~v) &&
           long_fixed_value(fixed.get()) == static_cast<uint32_t>(~v);
    long_fixed_clear(fixed.get());
    good = good && PyObject_RichCompareBool(fixed.get(), zero.get(), Py_EQ) == 1 &&
           long_sign(fixed.get()) == 0 && long_fixed_value(fixed.get()) == 0 &&
           PyObject_IsTrue(fixed.get()) == 0;
  }
  // A dict's tag moves with each change, and a new dict starts with a tag of its own.
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
  if (Ref d = Ref::steal(PyDict_New()); d && dict_tag(d.get(), t0)) {
    Ref other = Ref::steal(PyDict_New());
    good = good && other && PyDict_SetItemString(d.get(), "k", zero.get()) == 0 && dict_tag(d.get(), t1) &&
           PyDict_SetItemString(d.get(), "k", Py_None) == 0 && dict_tag(d.get(), t2) &&
           PyDict_DelItemString(d.get(), "k") == 0 && dict_tag(d.get(), t3) && t1 != t0 && t2 != t1 &&
           t3 != t2 && dict_tag(other.get(), t1) && t1 != t0;
  }
  if (PyErr_Occurred()) raise();
  if (!good)
    raise(PyExc_ImportError,
          "vorka: this interpreter stores ints in a layout the library does not know; "
          "rebuild it for this Python version");
}

}  // namespace vorka::py::cpython
