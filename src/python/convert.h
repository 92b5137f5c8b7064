// Conversions between Python objects and native bytes/words for the fast paths, and the
// Python-compatible hexadecimal parsing and formatting.
#pragma once
#include "python/cpython.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorka::py {

// The limits the fast paths read values against: a 32-bit word, and the largest value
// small_value can return (it must fit a long long).
inline constexpr unsigned long long kMask32 = 0xFFFFFFFFull;
inline constexpr unsigned long long kInt63 = (1ull << 63) - 1;

// Value of an exact int in 0..limit, or -1 for anything else (other types, int subclasses,
// values out of range). Never raises.
inline long long small_value(PyObject* o, unsigned long long limit) {
  unsigned long long v;
  if (!PyLong_CheckExact(o) || !cpython::long_u63(o, v)) return -1;
  return v <= limit ? static_cast<long long>(v) : -1;
}
inline int byte_value(PyObject* o) { return static_cast<int>(small_value(o, 255)); }

// The cached int object for 0..255 (a borrowed reference that lives for the process).
PyObject* small_int(unsigned v);
void init_small_ints();

// An int for a machine value (the cached object below 256).
inline Ref word(unsigned long long v) {
  return v < 256 ? Ref::borrow(small_int(static_cast<unsigned>(v)))
                 : ok(PyLong_FromUnsignedLongLong(v));
}

// Bytes of a `bytes`/`bytearray`/exact list of exact ints in 0..255. `bytes` and `bytearray`
// are read through the buffer protocol (which also stops a bytearray from being resized while
// the view exists, so the GIL may be released); lists are copied.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  ~ByteView();
  // Returns false (with no error set) when `o` has another shape.
  bool open(PyObject* o);
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  Py_buffer buf_{};
  bool has_buf_ = false;
  std::vector<uint8_t> copy_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Copies an exact list of exact ints in 0..255; false when some item is anything else.
bool read_byte_list(PyObject* list, std::vector<uint8_t>& out);
// The same for `n` items of a list's item array into `out` (what is written before a false
// return is meaningless).
bool read_byte_items(PyObject* const* items, size_t n, uint8_t* out);
bool is_bytes_like(PyObject* o);  // bytes or bytearray (exact types)
// The contents of a bytes/bytearray (exact types); false for anything else. The pointer is good
// until the next call that can run Python code (which may resize a bytearray).
bool bytes_data(PyObject* o, const uint8_t** data, size_t* size);
// Copies the first `n` bytes of a bytes/bytearray holding at least `n`; false otherwise.
bool bytes_prefix(PyObject* o, uint8_t* dst, size_t n);

// New list of ints for the given bytes. Making the list can run a collection, and so finalizers:
// `data` must be memory no Python code can move or free (a bytes object held by the caller, a
// native buffer) -- never a bytearray's buffer or a list's items.
Ref byte_list(const uint8_t* data, size_t n);
// list[lo:hi] (bounds clipped as a slice clips them), for an exact list. The items are taken
// (with new references) before the new list is made: the interpreter's own list slice sizes the
// copy, allocates it -- where a collection can run finalizers that shrink the list -- and only
// then reads the items.
Ref list_slice(PyObject* list, Py_ssize_t lo, Py_ssize_t hi);
// Appends ints for the given bytes to an exact list, leaving it as list.append one byte at a
// time would leave it (items, length and allocated room).
void extend_byte_list(PyObject* list, const uint8_t* data, size_t n);

// Lower-case hexadecimal text of `n` bytes (two digits a byte), in constant time (the digit codec
// is crypto/hex.h's).
Ref hex_text(const uint8_t* data, size_t n);

// int(text, 16): plain ASCII hex digits are parsed natively (in constant time); anything else
// goes to int() itself, so the value or the ValueError/TypeError is exactly the interpreter's.
Ref parse_hex_int(PyObject* text);
// int(x), or int(x, base) when base is given. The interpreter parses a bytearray in place, and its
// error path can run a collection (finalizers, a switch to another thread) that resizes it before
// it quotes the text: a bytearray is parsed from a bytes copy, which gives the same value or the
// same error. (int(x) of a bytearray subclass asks the subclass's own conversions first, so only
// an exact bytearray is copied there.)
Ref int_of(PyObject* x, PyObject* base = nullptr);

}  // namespace vorka::py

namespace vorka::py {
// True when `obj` is an exact list holding exactly the exact ints `expected` (a table that has
// not been replaced or changed since start-up).
bool list_holds_words(PyObject* obj, const uint32_t* expected, size_t n);
// Low 32 bits of an exact int of any size (two's complement for negatives), or -1 when `o` is
// not an exact int.
long long low32(PyObject* o);
}  // namespace vorka::py
