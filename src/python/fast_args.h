// Binding the arguments of a vectorcall (METH_FASTCALL | METH_KEYWORDS) builtin to its parameters,
// with the interpreter's own error texts for builtins, and buffer arguments read in place: the
// bytes API's calls, where the cost of a general argument parser shows on short messages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "python/ref.h"

namespace vorka::py {

// The parameters of a builtin: the first `positional` may come by position, the rest only by
// keyword; the first `required` must be given.
struct Params {
  const char* function;
  const char* const* names;
  int count;
  int positional;
  int required;
};

// Fills out[0..count) with the arguments (borrowed from the call; null where not given).
void bind(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out);

// The bytes of a buffer argument (bytes, bytearray, memoryview, array.array, mmap ...), read in
// place and held for the call: while the view is held the exporter cannot resize or free the
// memory (a bytearray refuses to), so the GIL may be released while it is read.
class BufferView {
 public:
  BufferView() = default;
  explicit BufferView(PyObject* obj) { open(obj); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    if (held_) PyBuffer_Release(&view_);
  }
  // Takes the view (the buffer protocol's TypeError for anything that is not bytes-like, str
  // included); at most once per object.
  void open(PyObject* obj) {
    ok(PyObject_GetBuffer(obj, &view_, PyBUF_SIMPLE));
    held_ = true;
  }
  bool held() const { return held_; }
  int ndim() const { return view_.ndim; }
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace vorka::py
