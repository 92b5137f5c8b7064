// State that belongs to one interpreter. Every interpreter (the main one and each
// sub-interpreter, isolated ones with a GIL of their own included) imports the library afresh
// and has objects of its own: its modules, their functions, the library's types, the interned
// names the code looks attributes up by, the classes of its imports. What the library remembers
// past a module's start-up lives in the running interpreter's state, never in a process-wide
// static that another interpreter would then read; process-wide statics hold plain constants
// only (tables of numbers, and the interpreter's own immortal small ints).
#pragma once
#include "python/ref.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorka::py {

// The value kept under `key` for the running interpreter, or null when there is none.
Ref interp_get(PyObject* key);
// Keeps `value` under `key` for the running interpreter (replacing what was there).
void interp_set(PyObject* key, PyObject* value);

// The library's native state in one interpreter, made on first use and freed when the
// interpreter clears its state dictionary at shutdown.
struct InterpState {
  std::vector<PyObject*> names;            // interned strings by name slot (owned)
  PyTypeObject* function_type = nullptr;   // owned; see function.cpp
  PyTypeObject* importer_type = nullptr;   // owned; see importer.cpp
  // The item objects of each module word table as last checked (owned); see list_holds_words.
  struct WordSnapshot {
    const uint32_t* words;
    std::vector<PyObject*> items;
  };
  std::vector<WordSnapshot> word_snapshots;
  // By needs site (see own.h): the namespace, and its dict tag, at which the site's needs last
  // all held or its values were last read, and the objects its names were bound to then (tables,
  // constants; by position; borrowed, and used only while the tag shows the namespace, which
  // holds them, unchanged). The namespace is only compared, never read: a tag is never reused.
  struct SeenGlobals {
    static constexpr size_t kBound = 16;
    PyObject* dict = nullptr;
    uint64_t tag = 0;
    PyObject* bound[kBound] = {};
  };
  std::vector<std::unique_ptr<SeenGlobals>> seen_globals;  // each at an address of its own
  ~InterpState();
};

// The state of the interpreter this thread used last, so that reaching it again costs a few
// compares, not a dictionary lookup. `generation` changes whenever any interpreter's state is
// freed: a pointer into a freed state (or into a new interpreter at the same address) is never
// trusted.
struct StateCache {
  PyInterpreterState* interp;
  unsigned long long generation;
  InterpState* state;
  PyObject* const* names;  // state->names as last seen: a name read is then one indexed load
  size_t name_count;
};
#if defined(__GNUC__) && !defined(_WIN32)
// The library is loaded once and never unloaded, so the static TLS model (no call to find the
// variable) is safe and keeps a state or name read at a few instructions.
#define VORKA_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define VORKA_TLS_MODEL
#endif
extern thread_local constinit StateCache t_state VORKA_TLS_MODEL;
extern std::atomic<unsigned long long> g_state_generation;

// The cache when it holds the running interpreter's state, else null.
inline const StateCache* cached_state() {
  const StateCache& c = t_state;
  return c.interp == PyInterpreterState_Get() &&
                 c.generation == g_state_generation.load(std::memory_order_acquire)
             ? &c
             : nullptr;
}

// The running interpreter's state (the caller holds its GIL); raises when it cannot be made.
InterpState& interp_state_slow();
inline InterpState& interp_state() {
  const StateCache* c = cached_state();
  return c ? *c->state : interp_state_slow();
}

// VORKA_NAME's machinery: a process-wide slot number per name text, and the running
// interpreter's interned string for it (null, with an error set, when it cannot be made).
unsigned new_name_slot();
PyObject* interned_name_slow(unsigned slot, const char* text);
inline PyObject* interned_name(unsigned slot, const char* text) {
  if (const StateCache* c = cached_state(); c && slot < c->name_count) {
    if (PyObject* n = c->names[slot]) return n;
  }
  return interned_name_slow(slot, text);
}

}  // namespace vorka::py

// Interned name for the running interpreter, made on its first use there. The slot number is
// process-wide; the string belongs to the interpreter, as isolated interpreters do not share
// objects.
#define VORKA_NAME(s)                                                  \
  ([]() -> PyObject* {                                                 \
    static const unsigned slot_ = ::vorka::py::new_name_slot();        \
    return ::vorka::py::interned_name(slot_, s);                       \
  }())
