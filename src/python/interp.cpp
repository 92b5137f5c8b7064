/*
 * Keeps one InterpState per interpreter inside a capsule in that interpreter's state dictionary.
 * The state is made on first use and freed by the capsule's destructor, which bumps
 * g_state_generation so that every thread's cached pointer goes stale. interp_state_slow refills
 * this thread's cache after a dictionary lookup. interned_name_slow grows the interpreter's names
 * vector to cover the process-wide slot numbers and interns each name the first time its slot is
 * read there.
 */
#include "python/interp.h"

#include <atomic>

#include "python/cpython.h"

namespace vorka::py {
namespace {

PyObject* state_dict() {  // borrowed; null (no error set) when the interpreter keeps none
  return PyInterpreterState_GetDict(PyInterpreterState_Get());
}

PyObject* required_state_dict() {  // borrowed
  PyObject* dict = state_dict();
  if (!dict) raise(PyExc_RuntimeError, "this interpreter keeps no state for extensions");
  return dict;
}

constexpr const char kStateCapsule[] = "vorka.InterpState";

// Counts the slots handed out in the whole process; every interpreter's names vector is indexed by
// these slot numbers.
std::atomic<unsigned> g_name_slots{0};

void free_state(PyObject* capsule) {
  delete static_cast<InterpState*>(PyCapsule_GetPointer(capsule, kStateCapsule));
  // Bumped after the delete so that cached_state rejects any thread's cache that still points at
  // this state.
  g_state_generation.fetch_add(1, std::memory_order_acq_rel);
}

InterpState& find_or_make_state() {
  PyObject* dict = required_state_dict();
  Ref key = ok(PyUnicode_FromString(kStateCapsule));
  Ref capsule = cpython::dict_item(dict, key.get());
  InterpState* st;
  if (capsule) {
    st = static_cast<InterpState*>(PyCapsule_GetPointer(capsule.get(), kStateCapsule));
    if (!st) raise();
  } else {
    st = new InterpState();
    // Until the capsule exists nothing owns st, so a failed PyCapsule_New must delete it here.
    capsule = Ref::steal(PyCapsule_New(st, kStateCapsule, free_state));
    if (!capsule) {
      delete st;
      raise();
    }
    ok(PyDict_SetItem(dict, key.get(), capsule.get()));
  }
  return *st;
}

}  // namespace

Ref interp_get(PyObject* key) {
  PyObject* dict = state_dict();
  if (!dict) return Ref();
  return cpython::dict_item(dict, key);
}

void interp_set(PyObject* key, PyObject* value) {
  ok(PyDict_SetItem(required_state_dict(), key, value));
}

InterpState::~InterpState() {
  for (PyObject* n : names) Py_XDECREF(n);
  for (WordSnapshot& s : word_snapshots)
    for (PyObject* o : s.items) Py_DECREF(o);
  Py_XDECREF(function_type);
  Py_XDECREF(importer_type);
}

InterpState& interp_state_slow() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  // The generation is read before the lookup, so a state freed in between leaves the cache with an
  // old number that fails the next check.
  const unsigned long long generation = g_state_generation.load(std::memory_order_acquire);
  InterpState& st = find_or_make_state();
  t_state = {interp, generation, &st, st.names.data(), st.names.size()};
  return st;
}

unsigned new_name_slot() { return g_name_slots.fetch_add(1, std::memory_order_relaxed); }

// Bumped whenever an interpreter's state is freed, so no thread trusts a cached pointer into it
// afterwards (a later interpreter may even reuse the same address).
std::atomic<unsigned long long> g_state_generation{1};
thread_local constinit StateCache t_state VORKA_TLS_MODEL = {nullptr, 0, nullptr, nullptr, 0};

PyObject* interned_name_slow(unsigned slot, const char* text) {
  InterpState* st;
  try {
    st = &interp_state();
  } catch (const Error&) {
    return nullptr;
  }
  std::vector<PyObject*>& names = st->names;
  // The vector is sized to the current slot count plus 16, so slots handed out soon afterwards fit
  // without another resize; for example, slot 5 with 6 slots handed out gives a size of 22.
  if (slot >= names.size()) names.resize(g_name_slots.load(std::memory_order_relaxed) + 16, nullptr);
  if (!names[slot]) names[slot] = PyUnicode_InternFromString(text);
  t_state.names = names.data();  // interp_state() above made the cache this interpreter's
  t_state.name_count = names.size();
  return names[slot];
}

}  // namespace vorka::py
