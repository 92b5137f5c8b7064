#include "python/convert.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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

namespace {

// Item by item: the cached ints by their address, any other exact int by its value.
bool read_items_one_by_one(PyObject* const* items, size_t n, uint8_t* out) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(g_small_base);
  const uintptr_t span = g_small_stride * 256;
  const unsigned shift = g_small_shift;
  for (size_t i = 0; i < n; ++i) {
    PyObject* it = items[i];
    const uintptr_t off = reinterpret_cast<uintptr_t>(it) - base;
    if (off < span) {  // one of the cached 0..255 (span is 0 when the layout is not regular)
      out[i] = static_cast<uint8_t>(off >> shift);
      continue;
    }
    int v = byte_value(it);
    if (v < 0) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

#if defined(__x86_64__) || defined(_M_X64)
// 16 items: their offsets from the first cached int, the bits of those at or above the span OR-ed
// into `stray`, and the offsets over the stride as bytes (meaningful only when nothing strayed).
// SSE2, which every x86-64 CPU has: two items a register, their low 32 bits packed to bytes.
inline void offsets_to_bytes16(PyObject* const* items, __m128i base, __m128i outside, __m128i shift,
                               __m128i& stray, uint8_t* out) {
  __m128i d[8];
  for (int k = 0; k < 8; ++k) {
    d[k] = _mm_sub_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(items + 2 * k)), base);
    stray = _mm_or_si128(stray, _mm_and_si128(d[k], outside));
  }
  __m128i w[4];
  for (int k = 0; k < 4; ++k) {  // the low halves of two registers' offsets, shifted to 0..255
    const __m128 lo = _mm_shuffle_ps(_mm_castsi128_ps(d[2 * k]), _mm_castsi128_ps(d[2 * k + 1]), 0x88);
    w[k] = _mm_srl_epi32(_mm_castps_si128(lo), shift);
  }
  const __m128i words = _mm_packs_epi32(w[0], w[1]), words2 = _mm_packs_epi32(w[2], w[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words2));
}
#endif

bool read_byte_items(PyObject* const* items, size_t n, uint8_t* out) {
  size_t i = 0;
  if (g_small_base) {
#if defined(__x86_64__) || defined(_M_X64)
    const __m128i base = _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(g_small_base)));
    const __m128i outside = _mm_set1_epi64x(static_cast<long long>(~(g_small_stride * 256 - 1)));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(g_small_shift));
    for (; i + 64 <= n; i += 64) {
      __m128i stray = _mm_setzero_si128();
      for (size_t k = 0; k < 64; k += 16) offsets_to_bytes16(items + i + k, base, outside, shift, stray, out + i + k);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(stray, _mm_setzero_si128())) != 0xFFFF &&
          !read_items_one_by_one(items + i, 64, out + i))
        return false;
    }
#else
    // 64 items at a time with no branch per item, which the compiler can turn into vector code:
    // the span of the cached ints is a power of two, so an address outside it has a bit set above
    // the span. A group holding anything else is read again item by item.
    const uintptr_t base = reinterpret_cast<uintptr_t>(g_small_base);
    const uintptr_t outside = ~(g_small_stride * 256 - 1);
    const unsigned shift = g_small_shift;
    for (; i + 64 <= n; i += 64) {
      uintptr_t stray = 0;
      for (size_t k = 0; k < 64; ++k) {
        const uintptr_t off = reinterpret_cast<uintptr_t>(items[i + k]) - base;
        stray |= off & outside;
        out[i + k] = static_cast<uint8_t>(off >> shift);
      }
      if (stray && !read_items_one_by_one(items + i, 64, out + i)) return false;
    }
#endif
  }
  return read_items_one_by_one(items + i, n - i, out + i);
}

bool read_byte_list(PyObject* list, std::vector<uint8_t>& out) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out.resize(static_cast<size_t>(n));
  return read_byte_items(cpython::list_items(list), static_cast<size_t>(n), out.data());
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
  size_t i = 0;
  while (i < n) {
    const Py_ssize_t size = PyList_GET_SIZE(list);
    const Py_ssize_t room = cpython::list_allocated(list) - size;
    // The appends that fit the room the list has, when none of them would make the interpreter
    // resize it (3.11 also shrinks a list that fills less than half its room), are written at
    // once, as those appends would write them; every other append is the interpreter's own, so
    // the list grows exactly as one append at a time grows it.
    if (room > 0 && size + 1 >= cpython::list_allocated(list) / 2) {
      const size_t d = std::min(n - i, static_cast<size_t>(room));
      PyObject** items = cpython::list_items(list);
      for (size_t k = 0; k < d; ++k) items[size + static_cast<Py_ssize_t>(k)] = Py_NewRef(g_small[data[i + k]]);
      Py_SET_SIZE(list, size + static_cast<Py_ssize_t>(d));
      i += d;
    } else {
      ok(PyList_Append(list, g_small[data[i++]]));
    }
  }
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
