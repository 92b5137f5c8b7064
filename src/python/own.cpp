#include "python/own.h"

#include "python/convert.h"

#include <atomic>
#include <vector>

namespace vorka::py {

Ref lookup(PyObject* dict, PyObject* name) {
  if (!dict) raise(PyExc_RuntimeError, "the namespace was cleared by the garbage collector");
  return cpython::dict_item(dict, name);
}

namespace {

bool method_holds(PyObject* self, PyObject* name, const FunctionSpec& spec) {
  // A lookup the object customises can answer anything: count it as not our own.
  if (Py_TYPE(self)->tp_getattro != PyObject_GenericGetAttr) return false;
  Ref m = Ref::steal(PyObject_GetAttr(self, name));
  if (!m) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
    PyErr_Clear();  // a missing method: the exact path raises the AttributeError itself
    return false;
  }
  return PyMethod_Check(m.get()) && is_own(PyMethod_GET_FUNCTION(m.get()), spec);
}

}  // namespace

bool need_holds(Function& f, PyObject* self, const Need& n) {
  switch (n.kind) {
    case Need::Global:
      return is_own(lookup(f.globals, n.name).get(), *n.spec);
    case Need::ModuleFunction: {
      Ref mod = lookup(f.globals, n.name);
      if (!mod || !PyModule_CheckExact(mod.get())) return false;
      return is_own(lookup(PyModule_GetDict(mod.get()), n.attr).get(), *n.spec);
    }
    case Need::Method:
      return self && method_holds(self, n.name, *n.spec);
    case Need::WordTable:
      return list_holds_words(lookup(f.globals, n.name).get(), n.words, n.nwords);
  }
  return false;
}

bool all_own(Function& f, PyObject* self, std::initializer_list<Need> needs) {
  for (const Need& n : needs)
    if (!need_holds(f, self, n)) return false;
  return true;
}

namespace {
std::atomic<unsigned> g_needs_sites{0};
}

unsigned new_needs_site() { return g_needs_sites.fetch_add(1, std::memory_order_relaxed); }

bool all_own(Function& f, PyObject* self, unsigned site, std::initializer_list<Need> needs) {
  uint64_t tag = 0;
  if (!f.globals || !cpython::dict_tag(f.globals, tag)) return all_own(f, self, needs);
  std::vector<InterpState::SeenGlobals>& seen = interp_state().seen_globals;
  if (site >= seen.size()) seen.resize(g_needs_sites.load(std::memory_order_relaxed) + 16);
  const bool known = seen[site].dict == f.globals && seen[site].tag == tag;
  for (const Need& n : needs) {
    if (known && n.kind == Need::Global) continue;
    if (!need_holds(f, self, n)) return false;
  }
  // Remembered only when no lookup changed the namespace meanwhile (a key's __eq__ can): the tag
  // read before the lookups is then the state they saw. The vector is indexed again, as a lookup
  // can also have run code that grew it.
  uint64_t now = 0;
  if (!known && cpython::dict_tag(f.globals, now) && now == tag) {
    std::vector<InterpState::SeenGlobals>& again = interp_state().seen_globals;
    if (site < again.size()) again[site] = {f.globals, tag};
  }
  return true;
}

}  // namespace vorka::py
