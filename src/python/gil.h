// Bulk native work without the GIL: long loops over data that has been copied out of Python
// objects, or whose buffer is pinned (a bytearray with a buffer export cannot be resized), let
// other threads run meanwhile. Short work keeps the GIL, where releasing it costs more than it
// gives.
#pragma once
#include "python/ref.h"

#include <cstddef>

namespace vorka::py {

inline constexpr size_t kReleaseGil = size_t{1} << 16;  // bytes of work from which to release

// Native work on native copies, with the GIL released: for work long in itself (the SM2 curve
// arithmetic takes tens of microseconds whatever the message length).
template <class Fn>
void without_gil(Fn&& fn) {
  Py_BEGIN_ALLOW_THREADS
  fn();
  Py_END_ALLOW_THREADS
}

template <class Fn>
void run_bulk(size_t bytes, Fn&& fn) {
  if (bytes >= kReleaseGil)
    without_gil(fn);
  else
    fn();
}

}  // namespace vorka::py
