// "Is this still the package's own?" A fast path states what it relies on as a list of needs --
// module-level functions, functions reached through a sibling module, methods looked up on the
// object, word tables -- and `all_own` checks them in order, stopping at the first that fails.
//
// One rule for errors: a check only answers yes or no for lookups that succeed or find nothing.
// When a lookup raises (a dictionary key whose __eq__ raises, a property that raises), the
// exception propagates as py::Error; it is never cleared, and never left set behind a result.
#pragma once
#include "python/function.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vorka::py {

struct Need {
  using NameFn = PyObject* (*)();    // VORKA_NAME_FN: the name, made only when it is looked up
  enum Kind { Global, ModuleFunction, Method, WordTable } kind;
  PyObject* name;                    // interned (VORKA_NAME), or null with name_fn
  PyObject* attr = nullptr;          // ModuleFunction: the function's name inside that module
  const FunctionSpec* spec = nullptr;
  const uint32_t* words = nullptr;   // WordTable: the values it must hold
  size_t nwords = 0;
  NameFn name_fn = nullptr;

  // The module binds `name` to the function made from `spec`.
  static Need global(PyObject* name, const FunctionSpec& spec) { return {Global, name, nullptr, &spec}; }
  static Need global(NameFn name, const FunctionSpec& spec) {
    return {Global, nullptr, nullptr, &spec, nullptr, 0, name};
  }
  // The module binds `module` to a module whose `attr` is the function made from `spec`.
  static Need module_function(PyObject* module, PyObject* attr, const FunctionSpec& spec) {
    return {ModuleFunction, module, attr, &spec};
  }
  // `self.<name>` is the function made from `spec`, bound to the object or its class.
  static Need method(PyObject* name, const FunctionSpec& spec) { return {Method, name, nullptr, &spec}; }
  // The module binds `name` to an exact list holding exactly these words.
  static Need table(PyObject* name, const uint32_t* words, size_t n) {
    return {WordTable, name, nullptr, nullptr, words, n};
  }
  static Need table(NameFn name, const uint32_t* words, size_t n) {
    return {WordTable, nullptr, nullptr, nullptr, words, n, name};
  }
  // The interned name (raises when it cannot be made).
  PyObject* key() const;
};

// VORKA_NAME as a function, for needs whose name a call site that remembers them (below) does
// not always need.
#define VORKA_NAME_FN(s) (+[]() -> PyObject* { return VORKA_NAME(s); })

// The value bound to `name` in a namespace dict, or null when it is missing (owned: what the
// caller does next may run code that rebinds the name; raises when the lookup raises).
Ref lookup(PyObject* dict, PyObject* name);

// True when every need holds. `self` may be null when no need is a method.
bool all_own(Function& f, PyObject* self, std::initializer_list<Need> needs);

// The same for a call site that always states the same needs (VORKA_NEEDS_SITE): once they have
// all held, its module-level functions (Need::global) are not looked up again, nor the names of
// its tables, while the module namespace is unchanged (cpython::dict_tag). The tables' items and
// the methods are checked every time: a list or an object changes without its module's namespace
// changing.
bool all_own(Function& f, PyObject* self, unsigned site, std::initializer_list<Need> needs);
unsigned new_needs_site();

// The objects the module namespace binds to `names` (null where a name is missing), looked up
// once per change of the namespace at a site of their own (VORKA_NEEDS_SITE).
void module_values(Function& f, unsigned site, std::initializer_list<Need::NameFn> names, Ref* out);
#define VORKA_NEEDS_SITE                                                \
  ([]() -> unsigned {                                                  \
    static const unsigned site_ = ::vorka::py::new_needs_site();       \
    return site_;                                                      \
  }())
bool need_holds(Function& f, PyObject* self, const Need& need);

}  // namespace vorka::py
