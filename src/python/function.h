// The package's native function type. Its objects behave like Python functions where callers can
// tell: __name__/__qualname__/__module__/__doc__/__annotations__/__defaults__, keyword binding with
// Python's error texts, binding as methods (so staticmethod/classmethod work), inspect.signature,
// pickling and copying by reference (module and qualified name), and weak references. Calls go
// through vectorcall, and the function keeps a reference to the namespace of the module that
// defined it so its body can look names up at call time.
#pragma once
#include "python/interp.h"
#include "python/ref.h"

#include <initializer_list>
#include <utility>

namespace vorka::py {

struct Function;

// A body receives the bound arguments in parameter order (never null: defaults are filled in).
using Body = Ref (*)(Function& self, PyObject* const* args);

struct FunctionSpec {
  const char* name;
  const char* params;  // space-separated parameter names, in order
  Body body;
  const char* doc = nullptr;
};

struct Function {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  const FunctionSpec* spec;
  Py_ssize_t nparams;
  PyObject* param_names;  // tuple of interned str
  PyObject* globals;      // the defining module's namespace
  PyObject* module;       // __module__
  PyObject* name;
  PyObject* qualname;
  PyObject* doc;
  PyObject* defaults;     // tuple or NULL
  PyObject* annotations;  // dict
  PyObject* dict;
  PyObject* owner;        // the class whose body defined it (what super() starts after), or NULL
  PyObject* weakrefs;     // the weak references to it
};

// The function type of the running interpreter (each interpreter makes its own).
PyTypeObject* function_type();
void function_dealloc(PyObject* self);

// Default values and annotations are given per parameter name; "return" annotates the result.
struct FunctionOptions {
  const char* qualname_prefix = nullptr;  // e.g. "CryptSM4" for methods
  std::initializer_list<std::pair<const char*, PyObject*>> defaults = {};
  std::initializer_list<std::pair<const char*, PyObject*>> annotations = {};
};

Ref make_function(const FunctionSpec& spec, PyObject* module_dict, const FunctionOptions& opts = {});

// Defines the function in `module_dict` under its name and returns it (borrowed from the dict).
PyObject* define(PyObject* module_dict, const FunctionSpec& spec, const FunctionOptions& opts = {});

// True when `obj` is the package's own function made from `spec` (not a replacement).
inline bool is_own(PyObject* obj, const FunctionSpec& spec) {
  // Every interpreter's function type frees its objects with function_dealloc, and nothing else
  // does (the type cannot be subclassed): one compare tells ours from any other callable.
  return obj && Py_TYPE(obj)->tp_dealloc == function_dealloc &&
         reinterpret_cast<Function*>(obj)->spec == &spec;
}

// The value of a global name as a function body sees it: the module namespace, then builtins.
// Raises NameError like the interpreter when it is missing. The reference is owned: whatever the
// body does next (a call, a comparison, a subscription) can run code that rebinds the name.
Ref global(Function& f, PyObject* name);


// super(<the class that defined f>, self).<name>(*args): the next class in self's method
// resolution order after the method's own class, exactly as super() in a method body.
Ref call_super(Function& f, PyObject* self, PyObject* name, std::initializer_list<PyObject*> args);

}  // namespace vorka::py

// A module-level name as the running function's body sees it, and a call of it.
#define VORKA_GLOBAL(f, s) ::vorka::py::global(f, VORKA_NAME(s))
#define VORKA_CALL_GLOBAL(f, s, ...) ::vorka::py::call(VORKA_GLOBAL(f, s), {__VA_ARGS__})
