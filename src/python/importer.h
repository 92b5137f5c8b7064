// The finder/loader that serves the library's modules to the import system, and the helpers that
// module start-up code uses to import through the real import system.
#pragma once
#include "python/ref.h"

#include <cstddef>
#include <initializer_list>

namespace vorka::py {

// One importable module: its full dotted name, whether it is a package, and its start-up code,
// which runs in the module's namespace and throws py::Error when it fails.
struct ModuleRow {
  const char* name;
  bool package;
  void (*startup)(PyObject* ns);
};

// Places a finder at sys.meta_path[0] unless this interpreter's sys.meta_path already holds one
// (each sub-interpreter has a sys.meta_path of its own; a finder removed by hand comes back at
// the next initialisation). Returns the finder in use.
Ref install_finder(const ModuleRow* rows, size_t count);

// A module spec for one of the table's names, as the finder gives it.
Ref module_spec(PyObject* finder, PyObject* fullname, bool package);

// `import module` (absolute), binding the module as `as_name` in `ns`.
void import_module_as(PyObject* ns, const char* module, const char* as_name);
// `from module import a, b` with `level` leading dots (0 = absolute), binding each name in `ns`
// exactly as the statement does (ImportError naming the name and the module when it is missing).
void import_names(PyObject* ns, const char* module, int level,
                  std::initializer_list<const char*> names);
// `from . import a, b`: sibling modules of the namespace's package.
void import_siblings(PyObject* ns, std::initializer_list<const char*> names);

}  // namespace vorka::py
