#include "python/cpython.h"

namespace vorka::py::cpython {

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
  if (PyErr_Occurred()) raise();
  if (!good)
    raise(PyExc_ImportError,
          "vorka: this interpreter stores ints in a layout the library does not know; "
          "rebuild it for this Python version");
}

}  // namespace vorka::py::cpython
