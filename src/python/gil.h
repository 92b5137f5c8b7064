// Bulk native work without the GIL: long loops over data that has been copied out of Python
// objects, or whose buffer is pinned (a bytearray with a buffer export cannot be resized), let
// other threads run meanwhile. Short work keeps the GIL, where releasing it costs more than it
// gives: the line is drawn by time, not by length, since a byte of CBC encryption costs ten of
// ECB.
#pragma once
#include "python/cpython.h"
#include "python/ref.h"

#include <cstddef>

namespace vorka::py {

// How fast a bulk loop goes, in bytes per microsecond: about its speed on the vector paths of a
// current x86-64 core. Slower paths do more work for the same bytes, so they release at least as
// soon (in time) as these figures say.
struct Speed {
  size_t bytes_per_us;
};
inline constexpr Speed kSm3Speed{400};           // hashing: one block after another
inline constexpr Speed kSm4ChainSpeed{120};      // CBC encryption: each block waits for the last
inline constexpr Speed kSm4ParallelSpeed{1500};  // ECB, CBC decryption, GCM: blocks side by side
inline constexpr Speed kCopySpeed{10000};        // copying and reformatting memory

// Releasing the GIL and taking it back costs about 0.1 us alone (more when threads hand it over),
// so it pays from about 5 us of work: then it adds 2% or less.
inline constexpr size_t kWorthReleasingUs = 5;

inline bool worth_releasing(size_t bytes, Speed speed) {
  return bytes >= speed.bytes_per_us * kWorthReleasingUs;
}

// Waits, spinning for at most a few tens of microseconds, until `held` (cpython::gil_held_word,
// null: no wait) shows the GIL free, and no other thread returning from native work here is about
// to take it. Taking the GIL while another thread holds it puts the taker to sleep in the kernel,
// and waking it costs more than the short Python steps between two SM2 operations: several
// threads signing at once then spent their time handing the GIL over (4 threads signed at half
// one thread's rate). Arriving one at a time when the GIL is free avoids the sleeps. True when
// this thread has the turn: it calls gil_taken() once it holds the GIL.
bool wait_for_free_gil(const int* held) noexcept;
void gil_taken() noexcept;

// Native work on native copies, with the GIL released: for work long in itself (the SM2 curve
// arithmetic takes tens of microseconds whatever the message length).
template <class Fn>
void without_gil(Fn&& fn) {
  const int* held = cpython::gil_held_word();
  PyThreadState* saved = PyEval_SaveThread();
  fn();
  const bool turn = wait_for_free_gil(held);
  PyEval_RestoreThread(saved);
  if (turn) gil_taken();
}

template <class Fn>
void run_bulk(size_t bytes, Speed speed, Fn&& fn) {
  if (worth_releasing(bytes, speed))
    without_gil(fn);
  else
    fn();
}

}  // namespace vorka::py
