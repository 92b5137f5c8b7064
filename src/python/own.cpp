#include "python/own.h"

#include "python/convert.h"

#include <algorithm>
#include <atomic>
#include <memory>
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

PyObject* Need::key() const {
  if (name) return name;
  PyObject* made = name_fn();
  if (!made) raise();
  return made;
}

bool need_holds(Function& f, PyObject* self, const Need& n) {
  switch (n.kind) {
    case Need::Global:
      return is_own(lookup(f.globals, n.key()).get(), *n.spec);
    case Need::ModuleFunction: {
      Ref mod = lookup(f.globals, n.name);
      if (!mod || !PyModule_CheckExact(mod.get())) return false;
      return is_own(lookup(PyModule_GetDict(mod.get()), n.attr).get(), *n.spec);
    }
    case Need::Method:
      return self && method_holds(self, n.name, *n.spec);
    case Need::WordTable:
      return list_holds_words(lookup(f.globals, n.key()).get(), n.words, n.nwords);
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

namespace {

using Seen = InterpState::SeenGlobals;

// The site's record. It stays where it is while the state lives (the vector holds pointers), even
// if a lookup runs code that adds sites; it is only rewritten for the same namespace and tag.
Seen& seen_at(unsigned site) {
  std::vector<std::unique_ptr<Seen>>& sites = interp_state().seen_globals;
  if (site >= sites.size()) sites.resize(g_needs_sites.load(std::memory_order_relaxed) + 16);
  if (!sites[site]) sites[site] = std::make_unique<Seen>();
  return *sites[site];
}

}  // namespace

void module_values(Function& f, unsigned site, std::initializer_list<Need::NameFn> names, Ref* out) {
  uint64_t tag = 0;
  const bool tagged = f.globals && names.size() <= Seen::kBound && cpython::dict_tag(f.globals, tag);
  Seen* seen = tagged ? &seen_at(site) : nullptr;
  if (seen && seen->dict == f.globals && seen->tag == tag) {
    for (size_t i = 0; i < names.size(); ++i) out[i] = Ref::borrow(seen->bound[i]);
    return;
  }
  size_t i = 0;
  for (Need::NameFn name : names) {
    PyObject* key = name();
    if (!key) raise();
    out[i++] = lookup(f.globals, key);
  }
  // Remembered only when no lookup changed the namespace meanwhile.
  uint64_t t = 0;
  if (seen && cpython::dict_tag(f.globals, t) && t == tag) {
    seen->dict = f.globals;
    seen->tag = tag;
    for (size_t k = 0; k < names.size(); ++k) seen->bound[k] = out[k].get();
  }
}

bool all_own(Function& f, PyObject* self, unsigned site, std::initializer_list<Need> needs) {
  uint64_t tag = 0;
  if (!f.globals || !cpython::dict_tag(f.globals, tag)) return all_own(f, self, needs);
  Seen& seen = seen_at(site);
  const bool known = seen.dict == f.globals && seen.tag == tag;
  PyObject* found[Seen::kBound];  // the tables looked up, when not known (cleared only then)
  if (!known) std::fill(found, found + Seen::kBound, nullptr);
  size_t i = 0;
  for (const Need& n : needs) {
    // What was remembered stands only while the namespace is as it was: a method or table
    // lookup can run code that changes it, and every need after that is looked up afresh.
    uint64_t t = 0;
    const bool unchanged = known && cpython::dict_tag(f.globals, t) && t == tag;
    PyObject* const seen_table = unchanged && i < Seen::kBound ? seen.bound[i] : nullptr;
    if (unchanged && n.kind == Need::Global) {
      // held when the namespace was last looked at, and it is as it was then
    } else if (seen_table && n.kind == Need::WordTable) {
      if (!list_holds_words(seen_table, n.words, n.nwords)) return false;
    } else if (n.kind == Need::WordTable) {
      Ref table = lookup(f.globals, n.key());
      if (!list_holds_words(table.get(), n.words, n.nwords)) return false;
      if (i < Seen::kBound) found[i] = table.get();
    } else if (!need_holds(f, self, n)) {
      return false;
    }
    ++i;
  }
  // Remembered only when nothing changed the namespace meanwhile: the tag read before the
  // lookups is then the state they saw.
  uint64_t t = 0;
  if (!known && cpython::dict_tag(f.globals, t) && t == tag) {
    seen.dict = f.globals;
    seen.tag = tag;
    std::copy(found, found + Seen::kBound, seen.bound);
  }
  return true;
}

}  // namespace vorka::py
