// Ordinary Python classes whose methods are the package's native functions. The class is made
// by calling type(name, bases, namespace), exactly as a class statement does, so method
// resolution, super(), subclassing and instance attributes are Python's own.
#pragma once
#include "python/function.h"

#include <initializer_list>

namespace vorka::py {

struct Member {
  enum Binding { Instance, Class, Static };
  const FunctionSpec* spec;
  Binding binding = Instance;
  // Defaults and annotations of the method (its qualified name is set from the class).
  std::initializer_list<std::pair<const char*, PyObject*>> defaults = {};
  std::initializer_list<std::pair<const char*, PyObject*>> annotations = {};
};

// Builds the class `name` in the module namespace `ns` (not bound there; the caller binds it),
// with the members in the order given. `bases` is a tuple, or null for (object,); `doc` may be
// null for a class without a docstring.
Ref make_class(PyObject* ns, const char* name, std::initializer_list<Member> members,
               PyObject* bases = nullptr, const char* doc = nullptr);

}  // namespace vorka::py
