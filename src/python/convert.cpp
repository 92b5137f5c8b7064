#include "python/convert.h"

#include <cstring>
#include <mutex>

#include "crypto/hex.h"
#include "python/interp.h"
#include "python/num.h"

namespace vorka::py {
namespace {
// The small ints are static objects of the runtime (immortal from 3.12 on), the same for every
// interpreter of the process, so this table (and the address arithmetic below) is a read-only
// constant that sub-interpreters share, isolated ones included. It is filled once.
std::once_flag g_small_once;
PyObject* g_small[256];
// The interpreter keeps its small ints in one array; when 0..255 sit at a fixed stride there,
// a list item's value follows from its address alone.
const char* g_small_base = nullptr;
size_t g_small_stride = 0;
unsigned g_small_shift = 0;  // log2 of the stride

void fill_small_ints() {
  for (unsigned i = 0; i < 256; ++i) g_small[i] = PyLong_FromLong(i);  // never fails: cached
  const auto base = reinterpret_cast<uintptr_t>(g_small[0]);
  const uintptr_t stride = reinterpret_cast<uintptr_t>(g_small[1]) - base;
  bool regular = stride > 0 && stride < 4096 && (stride & (stride - 1)) == 0;
  for (unsigned i = 0; i < 256 && regular; ++i)
    regular = reinterpret_cast<uintptr_t>(g_small[i]) == base + i * stride;
  if (regular) {
    g_small_base = reinterpret_cast<const char*>(base);
    g_small_stride = stride;
    while ((uintptr_t{1} << g_small_shift) < stride) ++g_small_shift;
  }
}

}  // namespace

void init_small_ints() { std::call_once(g_small_once, fill_small_ints); }

PyObject* small_int(unsigned v) { return g_small[v & 0xFF]; }

bool is_bytes_like(PyObject* o) { return PyBytes_CheckExact(o) || PyByteArray_CheckExact(o); }

bool bytes_data(PyObject* o, const uint8_t** data, size_t* size) {
  if (PyBytes_CheckExact(o)) {
    *data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
    *size = static_cast<size_t>(PyBytes_GET_SIZE(o));
    return true;
  }
  if (PyByteArray_CheckExact(o)) {
    *data = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
    *size = static_cast<size_t>(PyByteArray_GET_SIZE(o));
    return true;
  }
  return false;
}

bool bytes_prefix(PyObject* o, uint8_t* dst, size_t n) {
  const uint8_t* src;
  size_t len;
  if (!bytes_data(o, &src, &len) || len < n) return false;
  std::memcpy(dst, src, n);
  return true;
}

ByteView::~ByteView() {
  if (has_buf_) PyBuffer_Release(&buf_);
}

bool ByteView::open(PyObject* o) {
  if (is_bytes_like(o)) {
    if (PyObject_GetBuffer(o, &buf_, PyBUF_SIMPLE) < 0) {
      PyErr_Clear();
      return false;
    }
    has_buf_ = true;
    data_ = static_cast<const uint8_t*>(buf_.buf);
    size_ = static_cast<size_t>(buf_.len);
    return true;
  }
  if (PyList_CheckExact(o) && read_byte_list(o, copy_)) {
    static const uint8_t empty = 0;  // never null, even for an empty list
    data_ = copy_.empty() ? &empty : copy_.data();
    size_ = copy_.size();
    return true;
  }
  return false;
}

bool read_byte_list(PyObject* list, std::vector<uint8_t>& out) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out.resize(static_cast<size_t>(n));
  PyObject** items = cpython::list_items(list);
  const uintptr_t base = reinterpret_cast<uintptr_t>(g_small_base);
  const uintptr_t span = g_small_stride * 256;
  const unsigned shift = g_small_shift;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* it = items[i];
    const uintptr_t off = reinterpret_cast<uintptr_t>(it) - base;
    if (off < span) {  // one of the cached 0..255 (span is 0 when the layout is not regular)
      out[static_cast<size_t>(i)] = static_cast<uint8_t>(off >> shift);
      continue;
    }
    int v = byte_value(it);
    if (v < 0) return false;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  }
  return true;
}

Ref byte_list(const uint8_t* data, size_t n) {
  Ref list = ok(PyList_New(static_cast<Py_ssize_t>(n)));
  for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), i, Py_NewRef(g_small[data[i]]));
  return list;
}

Ref list_slice(PyObject* list, Py_ssize_t lo, Py_ssize_t hi) {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  lo = lo < 0 ? 0 : (lo > size ? size : lo);
  hi = hi < lo ? lo : (hi > size ? size : hi);
  std::vector<Ref> items;
  items.reserve(static_cast<size_t>(hi - lo));
  for (Py_ssize_t i = lo; i < hi; ++i) items.push_back(Ref::borrow(PyList_GET_ITEM(list, i)));
  Ref out = ok(PyList_New(hi - lo));
  for (size_t k = 0; k < items.size(); ++k) PyList_SET_ITEM(out.get(), k, items[k].release());
  return out;
}

namespace {
// A slice bound as the interpreter reads it: omitted, or an exact int clipped to the machine
// range. False for anything that could run code (the interpreter's own slicing then reads it).
bool plain_bound(PyObject* o, Py_ssize_t omitted, Py_ssize_t& out) {
  if (!o || o == Py_None) {
    out = omitted;
    return true;
  }
  if (!PyLong_CheckExact(o)) return false;
  out = PyNumber_AsSsize_t(o, nullptr);  // clips, as slice bounds are clipped
  return true;
}
}  // namespace

Ref slice(PyObject* obj, PyObject* start, PyObject* stop) {
  Py_ssize_t lo, hi;
  if (PyList_CheckExact(obj) && plain_bound(start, 0, lo) && plain_bound(stop, PY_SSIZE_T_MAX, hi)) {
    PySlice_AdjustIndices(PyList_GET_SIZE(obj), &lo, &hi, 1);
    return list_slice(obj, lo, hi);
  }
  Ref s = ok(PySlice_New(start, stop, nullptr));
  return ok(PyObject_GetItem(obj, s.get()));
}

void extend_byte_list(PyObject* list, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) ok(PyList_Append(list, g_small[data[i]]));
}

Ref hex_text(const uint8_t* data, size_t n) {
  Ref s = ok(PyUnicode_New(static_cast<Py_ssize_t>(2 * n), 127));
  crypto::bytes_to_hex(data, n, static_cast<char*>(PyUnicode_DATA(s.get())));
  return s;
}

Ref parse_hex_int(PyObject* text) {
  if (PyUnicode_CheckExact(text) && PyUnicode_IS_ASCII(text)) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    const auto* s = static_cast<const uint8_t*>(PyUnicode_DATA(text));
    if (n > 0 && n <= 4096) {
      uint8_t bytes[2048];
      const size_t nbytes = static_cast<size_t>(n + 1) / 2;
      if (crypto::hex_to_bytes_right(reinterpret_cast<const char*>(s), static_cast<size_t>(n), bytes, nbytes))
        return cpython::long_from_be(bytes, nbytes);
    }
  }
  Ref base = integer(16);
  return int_of(text, base.get());
}

Ref int_of(PyObject* x, PyObject* base) {
  Ref copy;
  if (base ? PyByteArray_Check(x) : PyByteArray_CheckExact(x)) {
    copy = ok(PyBytes_FromStringAndSize(PyByteArray_AS_STRING(x), PyByteArray_GET_SIZE(x)));
    x = copy.get();
  }
  if (!base) return ok(PyNumber_Long(x));
  return call(reinterpret_cast<PyObject*>(&PyLong_Type), {x, base});
}

}  // namespace vorka::py

namespace vorka::py {

bool list_holds_words(PyObject* obj, const uint32_t* expected, size_t n) {
  if (!obj || !PyList_CheckExact(obj) || PyList_GET_SIZE(obj) != static_cast<Py_ssize_t>(n)) return false;
  PyObject** items = cpython::list_items(obj);
  // The item objects last seen holding these values, kept alive by the snapshot: ints are
  // immutable, so the same objects in the same places are the same words. Only a table whose
  // items were replaced is read value by value (and, when it still holds the words, becomes the
  // new snapshot).
  std::vector<InterpState::WordSnapshot>& snapshots = interp_state().word_snapshots;
  InterpState::WordSnapshot* snap = nullptr;
  for (auto& s : snapshots)
    if (s.words == expected) {
      snap = &s;
      break;
    }
  if (snap && snap->items.size() == n && std::memcmp(snap->items.data(), items, n * sizeof(PyObject*)) == 0)
    return true;
  for (size_t i = 0; i < n; ++i)
    if (small_value(items[i], 0xFFFFFFFFull) != static_cast<long long>(expected[i])) return false;
  if (!snap) snap = &snapshots.emplace_back(InterpState::WordSnapshot{expected, {}});
  for (PyObject* o : snap->items) Py_DECREF(o);  // exact ints: no code runs
  snap->items.assign(items, items + n);
  for (PyObject* o : snap->items) Py_INCREF(o);
  return true;
}

long long low32(PyObject* o) {
  if (!PyLong_CheckExact(o)) return -1;
  const long long small = small_value(o, 0xFFFFFFFFull);
  if (small >= 0) return small;
  const unsigned long long v = PyLong_AsUnsignedLongLongMask(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return -1;
  }
  return static_cast<long long>(v & 0xFFFFFFFFull);
}

}  // namespace vorka::py
