// vorka.core.gmssl.func: word, byte, random and modular helpers, and the padding schemes.
//
// Every helper has a native fast path for the shapes real callers use (bytes, bytearray, exact
// lists of ints, machine-sized ints) and falls back to the interpreter's own operations for
// anything else, so results and exceptions match the plain-Python definitions exactly.
#include "modules/func.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/hex.h"
#include "crypto/random.h"
#include "crypto/sm2/sm2.h"
#include "modules/modules.h"
#include "python/convert.h"
#include "python/num.h"

namespace vorka::modules::func {

using py::Function;
using py::Ref;

namespace {

using py::kInt63;
using py::kMask32;

// The values of a bytes-like object or an exact list of exact ints in 0..2^63-1, read before the
// result is made: making it can run a collection whose finalizers change a bytearray or a list,
// so only a bytes object (which nothing can change) is read in place.
struct IntSeq {
  const uint8_t* bytes = nullptr;         // bytes/bytearray
  std::vector<uint8_t> byte_copy;         // a bytearray's bytes
  std::vector<unsigned long long> words;  // a list's values
  Py_ssize_t size = 0;

  bool open(PyObject* o) {
    if (PyBytes_CheckExact(o)) {
      bytes = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
      size = PyBytes_GET_SIZE(o);
      return true;
    }
    if (PyByteArray_CheckExact(o)) {
      const auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
      byte_copy.assign(p, p + PyByteArray_GET_SIZE(o));
      static const uint8_t empty = 0;  // never null, even for an empty bytearray
      bytes = byte_copy.empty() ? &empty : byte_copy.data();
      size = PyByteArray_GET_SIZE(o);
      return true;
    }
    if (!PyList_CheckExact(o)) return false;
    size = PyList_GET_SIZE(o);
    words.resize(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      const long long v = py::small_value(PyList_GET_ITEM(o, i), kInt63);
      if (v < 0) return false;
      words[static_cast<size_t>(i)] = static_cast<unsigned long long>(v);
    }
    return true;
  }
  unsigned long long operator[](Py_ssize_t i) const {
    return bytes ? bytes[i] : words[static_cast<size_t>(i)];
  }
};

// ---- words and bytes -----------------------------------------------------------------------

Ref xor_body(Function&, PyObject* const* a) {
  IntSeq x, y;
  if (x.open(a[0]) && y.open(a[1])) {
    const Py_ssize_t n = std::min(x.size, y.size);
    Ref out = py::ok(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(out.get(), i, py::word(x[i] ^ y[i]).release());
    return out;
  }
  // zip(a, b): both iterators first; stop when either runs out (b is not advanced once a has).
  Ref ia = py::ok(PyObject_GetIter(a[0]));
  Ref ib = py::ok(PyObject_GetIter(a[1]));
  Ref out = py::ok(PyList_New(0));
  for (;;) {
    Ref u = Ref::steal(PyIter_Next(ia.get()));
    if (!u) break;
    Ref v = Ref::steal(PyIter_Next(ib.get()));
    if (!v) break;
    Ref x = py::bit_xor(u, v);
    py::ok(PyList_Append(out.get(), x.get()));
  }
  if (PyErr_Occurred()) py::raise();
  return out;
}

}  // namespace

Ref rotl(PyObject* x, PyObject* n) {
  const long long xv = py::small_value(x, kInt63);
  const long long nv = py::small_value(n, 32);
  if (xv >= 0 && nv >= 0) {
    const auto ux = static_cast<unsigned long long>(xv);
    const unsigned long long lo = (ux << nv) & kMask32;  // only the low 32 bits survive the mask
    const unsigned long long hi = (ux >> (32 - nv)) & kMask32;
    return py::word(lo | hi);
  }
  // ((x << n) & M) | ((x >> (32 - n)) & M), one operation at a time in Python's order: the first
  // failing operation decides the exception.
  Ref lo = py::lshift(x, n);
  lo = py::bit_and(lo, kMask32);
  Ref shift = py::sub(32, n);
  Ref hi = py::rshift(x, shift);
  hi = py::bit_and(hi, kMask32);
  return py::bit_or(lo, hi);
}

namespace {

Ref rotl_body(Function&, PyObject* const* a) { return rotl(a[0], a[1]); }

}  // namespace

Ref get_uint32_be(PyObject* data) {
  if (PyBytes_CheckExact(data) || PyByteArray_CheckExact(data)) {
    uint8_t b[4];
    if (py::bytes_prefix(data, b, 4))
      return py::word((static_cast<unsigned long long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
  } else if (PyList_CheckExact(data) && PyList_GET_SIZE(data) >= 4) {
    long long v[4];
    bool fast = true;
    for (int i = 0; i < 4 && fast; ++i) fast = (v[i] = py::small_value(PyList_GET_ITEM(data, i), kMask32)) >= 0;
    if (fast) {
      const auto u = [&](int i) { return static_cast<unsigned long long>(v[i]); };
      return py::word((u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3));
    }
  }
  // (d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]
  Ref b = py::at(data, 0);
  Ref r = py::lshift(b, 24);
  b = py::at(data, 1);
  Ref part = py::lshift(b, 16);
  r = py::bit_or(r, part);
  b = py::at(data, 2);
  part = py::lshift(b, 8);
  r = py::bit_or(r, part);
  b = py::at(data, 3);
  return py::bit_or(r, b);
}

Ref put_uint32_be(PyObject* n) {
  if (PyLong_CheckExact(n)) {
    const unsigned long long v = PyLong_AsUnsignedLongLongMask(n);  // two's complement, low bits
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) py::raise();
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return py::byte_list(b, 4);
  }
  // [(n >> 24) & 0xFF, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF]
  Ref b[4];
  for (int k = 0; k < 3; ++k) {
    Ref shifted = py::rshift(n, 24 - 8 * k);
    b[k] = py::bit_and(shifted, 0xFF);
  }
  b[3] = py::bit_and(n, 0xFF);
  return py::list_of({b[0].get(), b[1].get(), b[2].get(), b[3].get()});
}

Ref list_to_bytes(PyObject* data) {
  if (PyBytes_CheckExact(data) || PyByteArray_CheckExact(data)) return py::ok(PyBytes_FromObject(data));
  std::vector<uint8_t> buf;
  if (PyList_CheckExact(data) && py::read_byte_list(data, buf))
    return py::ok(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf.data()),
                                            static_cast<Py_ssize_t>(buf.size())));
  // One single-byte value per element, as bytes((i,)) would make it.
  Ref it = py::ok(PyObject_GetIter(data));
  buf.clear();
  for (;;) {
    Ref x = Ref::steal(PyIter_Next(it.get()));
    if (!x) break;
    const Py_ssize_t v = PyNumber_AsSsize_t(x.get(), nullptr);
    if (v == -1 && PyErr_Occurred()) py::raise();
    if (v < 0 || v >= 256) py::raise(PyExc_ValueError, "bytes must be in range(0, 256)");
    buf.push_back(static_cast<uint8_t>(v));
  }
  if (PyErr_Occurred()) py::raise();
  return py::ok(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf.data()),
                                          static_cast<Py_ssize_t>(buf.size())));
}

Ref bytes_to_list(PyObject* data) {
  if (PyBytes_CheckExact(data))
    return py::byte_list(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(data)),
                         static_cast<size_t>(PyBytes_GET_SIZE(data)));
  return py::ok(PySequence_List(data));
}

namespace {

Ref get_uint32_be_body(Function&, PyObject* const* a) { return get_uint32_be(a[0]); }
Ref put_uint32_be_body(Function&, PyObject* const* a) { return put_uint32_be(a[0]); }
Ref list_to_bytes_body(Function&, PyObject* const* a) { return list_to_bytes(a[0]); }
Ref bytes_to_list_body(Function&, PyObject* const* a) { return bytes_to_list(a[0]); }

}  // namespace

// ---- random digits -------------------------------------------------------------------------

Ref random_hex(Py_ssize_t count) {
  if (count <= 0) return py::ok(PyUnicode_New(0, 127));
  if (count > PY_SSIZE_T_MAX / 2) {
    PyErr_NoMemory();
    py::raise();
  }
  // Each random byte gives two independent, uniform digits.
  std::vector<uint8_t> raw(static_cast<size_t>((count + 1) / 2));
  vorka::crypto::WipeOnExit wipe_raw{raw.data(), raw.size()};
  if (!vorka::random::fill(raw.data(), raw.size())) {
    PyErr_SetFromErrno(PyExc_OSError);
    py::raise();
  }
  Ref text = py::ok(PyUnicode_New(count, 127));
  auto* out = static_cast<char*>(PyUnicode_DATA(text.get()));
  vorka::crypto::bytes_to_hex(raw.data(), static_cast<size_t>(count / 2), out);
  if (count & 1) out[count - 1] = vorka::crypto::hex_digit(raw.back() >> 4u);
  return text;
}

Ref random_scalar_hex(vorka::sm2::ScalarUse use) {
  uint8_t k[vorka::sm2::kBytes];
  vorka::crypto::WipeOnExit wipe_k{k};
  if (!vorka::sm2::random_scalar(k, use)) {
    PyErr_SetFromErrno(PyExc_OSError);
    py::raise();
  }
  return py::hex_text(k, sizeof k);
}

namespace {

Ref random_hex_body(Function&, PyObject* const* a) {
  Ref n = py::ok(PyNumber_Index(a[0]));  // like range(x): any integer, nothing else
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) py::raise();
  if (overflow < 0) return random_hex(0);
  if (overflow > 0) {
    PyErr_NoMemory();
    py::raise();
  }
  return random_hex(static_cast<Py_ssize_t>(std::min<long long>(v, PY_SSIZE_T_MAX)));
}

// ---- modular arithmetic --------------------------------------------------------------------

Ref exp_mod_body(Function&, PyObject* const* a) { return exp_mod(a[0], a[1], a[2]); }

}  // namespace

namespace {

// pow(x, e, m) for a positive e when m is the SM2 prime (any 256-bit exponent: square roots and
// inverses in key recovery) or the SM2 order (the inverse, e = n - 2), on the native curve
// arithmetic, which is many times faster than the interpreter's general pow. Null for anything
// else.
Ref curve_pow(PyObject* x, PyObject* e, PyObject* m) {
  namespace core = vorka::sm2;
  uint8_t mb[core::kBytes], eb[core::kBytes], xb[core::kBytes], out[core::kBytes];
  if (!py::cpython::long_to_be(m, mb, sizeof mb) || !py::cpython::long_to_be(e, eb, sizeof eb)) return Ref();
  const bool prime = std::memcmp(mb, core::kP, sizeof mb) == 0;
  const bool order = std::memcmp(mb, core::kN, sizeof mb) == 0;
  if (!prime && !order) return Ref();
  Ref xr = py::mod(x, m);  // floored: in [0, m)
  if (!py::cpython::long_to_be(xr.get(), xb, sizeof xb)) return Ref();
  if (order) {
    uint8_t nm2[core::kBytes];
    std::memcpy(nm2, core::kN, sizeof nm2);
    nm2[sizeof nm2 - 1] = static_cast<uint8_t>(nm2[sizeof nm2 - 1] - 2);  // n ends in 0x23
    if (std::memcmp(eb, nm2, sizeof eb) != 0) return Ref();
    core::sc_inv(out, xb);
  } else {
    core::Fe base, acc;
    core::fe_from_bytes(base, xb);
    core::fe_from_u64(acc, 1);
    for (size_t i = 0; i < 8 * sizeof eb; ++i) {  // the exponent is public
      core::fe_sqr(acc, acc);
      if ((eb[i / 8] >> (7 - i % 8)) & 1) core::fe_mul(acc, acc, base);
    }
    core::fe_to_bytes(out, acc);
  }
  return py::cpython::long_from_be(out, sizeof out);
}

}  // namespace

Ref exp_mod(PyObject* x, PyObject* e, PyObject* p) {
  if (PyLong_CheckExact(x) && PyLong_CheckExact(e) && PyLong_CheckExact(p)) {
    // Right-to-left square-and-multiply with floored remainders is pow(x, e, p) for e > 0.
    if (py::cpython::long_sign(e) <= 0) return py::integer(1);
    if (py::cpython::long_sign(p) == 0) py::raise(PyExc_ZeroDivisionError, "integer modulo by zero");
    if (Ref r = curve_pow(x, e, p)) return r;
    return py::ok(PyNumber_Power(x, e, p));
  }
  Ref r = py::integer(1);
  Ref xr = Ref::borrow(x);
  Ref er = Ref::borrow(e);
  while (py::compare(er, 0, Py_GT)) {
    Ref low_bit = py::bit_and(er, 1);
    if (py::truth(low_bit)) {
      r = py::mul(r, xr);
      r = py::mod(r, p);
    }
    xr = py::mul(xr, xr);
    xr = py::mod(xr, p);
    er = py::rshift(er, 1);
  }
  return r;
}

namespace {

Ref inv_mod_body(Function& f, PyObject* const* a) {
  Ref exp_mod_fn = py::global(f, VORKA_NAME("exp_mod"));
  Ref pm2 = py::sub(a[1], 2);
  if (py::is_own(exp_mod_fn.get(), kExpMod)) return exp_mod(a[0], pm2.get(), a[1]);
  return py::call(exp_mod_fn, {a[0], pm2.get(), a[1]});
}

// ---- padding -------------------------------------------------------------------------------

// block as a positive machine integer, or 0 when it is anything else (exact path).
Py_ssize_t plain_block(PyObject* block) {
  const long long b = py::small_value(block, 1 << 20);
  return b > 0 ? static_cast<Py_ssize_t>(b) : 0;
}

// data + [value] * n with n = block - len(data) % block; value is n (PKCS #7) or 0 (zeros).
Ref pad_repeat(PyObject* data, PyObject* block, bool pkcs7) {
  const Py_ssize_t b = plain_block(block);
  if (b && b <= 256 && PyList_CheckExact(data)) {
    // The items are taken first: making the result can run finalizers that change `data`.
    const Py_ssize_t len = PyList_GET_SIZE(data);
    std::vector<Ref> items;
    items.reserve(static_cast<size_t>(len));
    for (Py_ssize_t i = 0; i < len; ++i) items.push_back(Ref::borrow(PyList_GET_ITEM(data, i)));
    const Py_ssize_t n = b - len % b;
    Ref out = py::ok(PyList_New(len + n));
    for (Py_ssize_t i = 0; i < len; ++i) PyList_SET_ITEM(out.get(), i, items[static_cast<size_t>(i)].release());
    const Ref v = py::word(pkcs7 ? static_cast<unsigned long long>(n) : 0);
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(out.get(), len + i, Py_NewRef(v.get()));
    return out;
  }
  // data + [n] * n (or [0] * n) with n = block - len(data) % block
  Ref len = py::integer(py::length(data));
  Ref rem = py::mod(len, block);
  Ref n = py::sub(block, rem);
  Ref one = py::list_of({pkcs7 ? n.get() : py::small_int(0)});
  Ref tail = py::mul(one, n);
  return py::add(data, tail);
}

Ref pkcs7_padding_body(Function&, PyObject* const* a) { return pad_repeat(a[0], a[1], true); }
Ref zero_padding_body(Function&, PyObject* const* a) { return pad_repeat(a[0], a[1], false); }

Ref pkcs7_unpadding_body(Function&, PyObject* const* a) {
  PyObject* data = a[0];
  if (PyList_CheckExact(data) && PyList_GET_SIZE(data) > 0) {
    const Py_ssize_t len = PyList_GET_SIZE(data);
    const long long k = py::small_value(PyList_GET_ITEM(data, len - 1), kInt63);
    if (k >= 0) {  // data[:-k]: data[:0] for k == 0, empty once k reaches the length
      const Py_ssize_t end = k == 0 ? 0 : (k >= len ? 0 : len - static_cast<Py_ssize_t>(k));
      return py::list_slice(data, 0, end);
    }
  }
  Ref k = py::at(data, -1);
  Ref neg = py::neg(k);
  return py::slice(data, Py_None, neg.get());
}

Ref zero_unpadding_body(Function&, PyObject* const* a) {
  PyObject *data = a[0], *i = a[1];
  const long long iv = py::small_value(i, kInt63);
  if (PyList_CheckExact(data) && iv >= 1 && iv <= PyList_GET_SIZE(data)) {
    const Py_ssize_t len = PyList_GET_SIZE(data);
    const long long last = py::small_value(PyList_GET_ITEM(data, len - iv), kInt63);
    if (last >= 0)
      return py::list_slice(data, 0, last == 0 ? len - static_cast<Py_ssize_t>(iv) : len);
  }
  Ref neg = py::neg(i);
  Ref last = py::item(data, neg.get());
  if (py::compare(last, 0, Py_EQ)) return py::slice(data, Py_None, neg.get());
  // Nothing to strip: data that was not zero-padded comes back whole, as a new list.
  return py::slice(data, Py_None, Py_None);
}

// The bytes of `data` as its hex() method gives them (bytes, bytearray, memoryview, ...).
Ref bytes_of(PyObject* data) {
  if (PyBytes_CheckExact(data)) return Ref::borrow(data);
  if (PyByteArray_CheckExact(data)) return py::ok(PyBytes_FromObject(data));
  Ref hex = py::call_method(data, VORKA_NAME("hex"), {});
  return py::call_method(reinterpret_cast<PyObject*>(&PyBytes_Type), VORKA_NAME("fromhex"), {hex.get()});
}

// The 0x80 marker scheme; `always` pads aligned data with a whole block (ISO/IEC 9797-1 m2),
// otherwise aligned data stays as it is (PBOC). The result is sized before anything is written,
// so a block too large for memory fails at once with MemoryError.
Ref pad_marker(PyObject* data, PyObject* block, bool always) {
  Ref raw = bytes_of(data);  // a bytes object of our own: nothing can change it
  const auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(raw.get()));
  const Py_ssize_t len = PyBytes_GET_SIZE(raw.get());
  Py_ssize_t b = plain_block(block);
  if (!b) {
    Ref len_int = py::integer(len);
    Ref rem = py::mod(len_int, block);
    if (!always && py::compare(rem, 0, Py_EQ)) return py::byte_list(p, static_cast<size_t>(len));
    // The remainder came from the block's own %; the zeros follow from its integer value, which
    // can still be 0 (an int-like object whose __rmod__ answers for it).
    Ref bi = py::ok(PyNumber_Index(block));
    int overflow = 0;
    const long long bv = PyLong_AsLongLongAndOverflow(bi.get(), &overflow);
    if (bv == -1 && PyErr_Occurred()) py::raise();
    if (!overflow && bv == 0) py::raise(PyExc_ZeroDivisionError, "integer modulo by zero");
    // A multiple of -b is a multiple of b.
    const unsigned long long mag = bv < 0 ? 0ull - static_cast<unsigned long long>(bv) : static_cast<unsigned long long>(bv);
    if (overflow || mag > static_cast<unsigned long long>(PY_SSIZE_T_MAX)) {
      PyErr_NoMemory();
      py::raise();
    }
    b = static_cast<Py_ssize_t>(mag);
  } else if (!always && len % b == 0) {
    return py::byte_list(p, static_cast<size_t>(len));
  }
  const Py_ssize_t zeros = (b - (len + 1) % b) % b;
  if (zeros > PY_SSIZE_T_MAX - len - 1) {
    PyErr_NoMemory();
    py::raise();
  }
  Ref out = py::ok(PyList_New(len + 1 + zeros));
  for (Py_ssize_t i = 0; i < len; ++i) PyList_SET_ITEM(out.get(), i, Py_NewRef(py::small_int(p[i])));
  PyList_SET_ITEM(out.get(), len, Py_NewRef(py::small_int(0x80)));
  PyObject* zero = py::small_int(0);
  for (Py_ssize_t i = 0; i < zeros; ++i) PyList_SET_ITEM(out.get(), len + 1 + i, Py_NewRef(zero));
  return out;
}

Ref pboc_padding_body(Function&, PyObject* const* a) { return pad_marker(a[0], a[1], false); }
Ref iso9797m2_padding_body(Function&, PyObject* const* a) { return pad_marker(a[0], a[1], true); }

// Strips the data back to (and including) its last 0x80, in place.
Ref unpad_marker(PyObject* data, bool keep_single_block) {
  const Py_ssize_t len = py::length(data);
  if (len < 16) py::raise(PyExc_Exception, "Data length error!");
  if (keep_single_block && len == 16) return Ref::borrow(data);
  if (PyList_CheckExact(data)) {
    Py_ssize_t i = len - 1;
    for (; i >= 0; --i) {
      const long long v = py::small_value(PyList_GET_ITEM(data, i), kInt63);
      if (v < 0) break;  // not a plain int: compare it the interpreter's way below
      if (v == 0x80) {
        py::ok(PyList_SetSlice(data, i, len, nullptr));
        return Ref::borrow(data);
      }
    }
    if (i < 0) {
      py::ok(PyList_SetSlice(data, 0, len, nullptr));
      py::raise(PyExc_IndexError, "pop from empty list");
    }
  }
  for (;;) {
    Ref v = py::call_method(data, VORKA_NAME("pop"), {});
    if (py::compare(v, 0x80, Py_EQ)) break;
  }
  return Ref::borrow(data);
}

Ref pboc_unpadding_body(Function&, PyObject* const* a) { return unpad_marker(a[0], true); }
Ref iso9797m2_unpadding_body(Function&, PyObject* const* a) { return unpad_marker(a[0], false); }

}  // namespace

const py::FunctionSpec kXor{"xor", "a b", xor_body};
const py::FunctionSpec kRotl{"rotl", "x n", rotl_body};
const py::FunctionSpec kGetUint32Be{"get_uint32_be", "key_data", get_uint32_be_body};
const py::FunctionSpec kPutUint32Be{"put_uint32_be", "n", put_uint32_be_body};
const py::FunctionSpec kListToBytes{"list_to_bytes", "data", list_to_bytes_body};
const py::FunctionSpec kBytesToList{"bytes_to_list", "data", bytes_to_list_body};
const py::FunctionSpec kRandomHex{"random_hex", "x", random_hex_body};
const py::FunctionSpec kExpMod{"exp_mod", "x e p", exp_mod_body};
const py::FunctionSpec kInvMod{"inv_mod", "x p", inv_mod_body};
const py::FunctionSpec kZeroPadding{"zero_padding", "data block", zero_padding_body};
const py::FunctionSpec kZeroUnpadding{"zero_unpadding", "data i", zero_unpadding_body};
const py::FunctionSpec kPkcs7Padding{"pkcs7_padding", "data block", pkcs7_padding_body};
const py::FunctionSpec kPkcs7Unpadding{"pkcs7_unpadding", "data", pkcs7_unpadding_body};
const py::FunctionSpec kPbocPadding{"pboc_padding", "data block", pboc_padding_body};
const py::FunctionSpec kPbocUnpadding{"pboc_unpadding", "data", pboc_unpadding_body};
const py::FunctionSpec kIso9797m2Padding{"iso9797m2_padding", "data block", iso9797m2_padding_body};
const py::FunctionSpec kIso9797m2Unpadding{"iso9797m2_unpadding", "data", iso9797m2_unpadding_body};

}  // namespace vorka::modules::func

namespace vorka::modules {

void startup_func(PyObject* ns) {
  using namespace func;
  PyObject* int_type = reinterpret_cast<PyObject*>(&PyLong_Type);
  PyObject* list_type = reinterpret_cast<PyObject*>(&PyList_Type);
  Ref sixteen = py::integer(16), one = py::integer(1);
  for (const py::FunctionSpec* s : {&kXor, &kRotl, &kGetUint32Be, &kPutUint32Be, &kListToBytes,
                                    &kBytesToList, &kRandomHex})
    py::define(ns, *s);
  py::define(ns, kExpMod, {.annotations = {{"x", int_type}, {"e", int_type}, {"p", int_type}, {"return", int_type}}});
  py::define(ns, kInvMod, {.annotations = {{"x", int_type}, {"p", int_type}, {"return", int_type}}});
  for (const py::FunctionSpec* s : {&kZeroPadding, &kPkcs7Padding, &kPbocPadding, &kIso9797m2Padding})
    py::define(ns, *s, {.defaults = {{"block", sixteen.get()}}});
  py::define(ns, kZeroUnpadding, {.defaults = {{"i", one.get()}}});
  py::define(ns, kPkcs7Unpadding);
  py::define(ns, kPbocUnpadding, {.annotations = {{"data", list_type}}});
  py::define(ns, kIso9797m2Unpadding, {.annotations = {{"data", list_type}}});
}

}  // namespace vorka::modules
