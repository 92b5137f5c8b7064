/*
 * Serves the modules built into the library to the import system and runs import statements on
 * behalf of their start-up code. install_finder puts one Importer at the front of this
 * interpreter's sys.meta_path, holding a table of module rows. find_spec matches a name against
 * that table and returns a ModuleSpec naming the importer as its loader. The import system then
 * calls create_module for an empty module and exec_module, which runs the row's start-up code on
 * the module's dict. call_import and import_from reproduce the steps of `import` and `from ...
 * import` statements for that code.
 */
#include "python/importer.h"

#include <cstring>
#include <string>

#include "python/cpython.h"
#include "python/function.h"
#include "python/num.h"

namespace vorka::py {
namespace {

// The row table is not copied, so it must outlive the finder. The Importer holds no Python
// objects, which is why its type has no GC support.
struct Importer {
  PyObject_HEAD
  const ModuleRow* rows;
  size_t count;
};

// The row of a module name, compared as whole strings (a name with an embedded NUL is not one of
// ours), or null.
const ModuleRow* find_row(Importer* self, PyObject* fullname) {
  if (!PyUnicode_Check(fullname)) return nullptr;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(fullname, &n);
  if (!s) {
    PyErr_Clear();  // not encodable (lone surrogates): not one of our names either
    return nullptr;
  }
  // A linear scan of the rows; if a name appears twice, the first row wins.
  for (size_t i = 0; i < self->count; ++i) {
    const char* name = self->rows[i].name;
    if (std::strlen(name) == static_cast<size_t>(n) && std::memcmp(name, s, static_cast<size_t>(n)) == 0)
      return &self->rows[i];
  }
  return nullptr;
}

// find_spec(fullname, path=None, target=None)
PyObject* importer_find_spec(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  // find_spec takes its arguments by hand, since it is registered as METH_FASTCALL without
  // keywords; path and target are accepted but not used.
  if (nargs < 1 || nargs > 3) {
    PyErr_Format(PyExc_TypeError, "find_spec() takes from 1 to 3 arguments (%zd given)", nargs);
    return nullptr;
  }
  const ModuleRow* row = find_row(reinterpret_cast<Importer*>(self), args[0]);
  // None tells the import system to ask the next finder on sys.meta_path.
  if (!row) Py_RETURN_NONE;
  return guarded_result([&] { return module_spec(self, args[0], row->package); });
}

PyObject* importer_create_module(PyObject*, PyObject* spec) {
  return guarded_result([&] {
    // The name is read from the spec, so the module's __name__ is whatever the spec says.
    Ref name = attr(spec, VORKA_NAME("name"));
    return ok(PyModule_NewObject(name.get()));
  });
}

PyObject* importer_exec_module(PyObject* self, PyObject* module) {
  return guarded_result([&] {
    if (!PyModule_Check(module)) {
      PyErr_Format(PyExc_TypeError, "exec_module() expects a module, not %.100s", Py_TYPE(module)->tp_name);
      raise();
    }
    Ref name = attr(module, VORKA_NAME("__name__"));
    // The row is found again by the module's current __name__, not by the spec that found it.
    const ModuleRow* row = find_row(reinterpret_cast<Importer*>(self), name.get());
    if (!row) {
      PyErr_Format(PyExc_ImportError, "%R is not a module of this library", name.get());
      raise();
    }
    // The start-up code fills the module's namespace, so the module's attributes are whatever it
    // defines there.
    row->startup(PyModule_GetDict(module));  // the module (an argument) keeps its dict
    return none();
  });
}

PyObject* importer_is_package(PyObject* self, PyObject* fullname) {
  const ModuleRow* row = find_row(reinterpret_cast<Importer*>(self), fullname);
  if (!row) Py_RETURN_NONE;
  return PyBool_FromLong(row->package);
}

PyObject* importer_repr(PyObject*) { return PyUnicode_FromString("<vorka importer>"); }

PyMethodDef importer_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(importer_find_spec)),
     METH_FASTCALL, "Module spec for a module of this library, or None."},
    {"create_module", importer_create_module, METH_O, "A new, empty module with the name its module spec gives."},
    {"exec_module", importer_exec_module, METH_O, "Runs the module's start-up code."},
    {"is_package", importer_is_package, METH_O,
     "True for the library's packages, False for its plain modules, None for other names."},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot importer_slots[] = {
    {Py_tp_methods, importer_methods},
    {Py_tp_repr, reinterpret_cast<void*>(importer_repr)},
    {Py_tp_doc, const_cast<char*>("Finds and loads the modules that live inside the vorka library.")},
    {0, nullptr}};

// Python code cannot instantiate this type, so install_finder makes every Importer.
PyType_Spec importer_spec = {"vorka.Importer", sizeof(Importer), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                             importer_slots};

// Each interpreter gets its own type, made on first use and cached in that interpreter's state.
PyTypeObject* importer_type() {
  InterpState& st = interp_state();
  if (!st.importer_type)
    st.importer_type = reinterpret_cast<PyTypeObject*>(ok(PyType_FromSpec(&importer_spec)).release());
  return st.importer_type;
}

}  // namespace

// Equivalent to ModuleSpec(fullname, finder, origin="vorka", is_package=package), with the finder
// as the loader.
Ref module_spec(PyObject* finder, PyObject* fullname, bool package) {
  Ref machinery = ok(PyImport_ImportModule("importlib.machinery"));
  Ref spec_type = attr(machinery.get(), VORKA_NAME("ModuleSpec"));
  Ref args = ok(PyTuple_Pack(2, fullname, finder));
  Ref kwargs = ok(PyDict_New());
  ok(PyDict_SetItemString(kwargs.get(), "origin", VORKA_NAME("vorka")));
  ok(PyDict_SetItemString(kwargs.get(), "is_package", package ? Py_True : Py_False));
  return ok(PyObject_Call(spec_type.get(), args.get(), kwargs.get()));
}

// Calling this again in the same interpreter is harmless: an existing Importer is returned as it
// is, with its original rows, and the new rows are ignored.
Ref install_finder(const ModuleRow* rows, size_t count) {
  PyTypeObject* type = importer_type();
  // This interpreter's sys.meta_path, which another interpreter's finder never serves.
  Ref sys = ok(PyImport_ImportModule("sys"));
  Ref meta_path = attr(sys.get(), VORKA_NAME("meta_path"));
  if (!PyList_Check(meta_path.get())) raise(PyExc_ImportError, "sys.meta_path is not a list");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(meta_path.get()); ++i) {
    PyObject* f = PyList_GET_ITEM(meta_path.get(), i);
    if (Py_IS_TYPE(f, type)) return Ref::borrow(f);  // already there
  }
  Importer* imp = PyObject_New(Importer, type);
  if (!imp) raise();
  imp->rows = rows;
  imp->count = count;
  Ref finder = Ref::steal(reinterpret_cast<PyObject*>(imp));
  // Index 0 puts it ahead of the path-based finders, so these names never reach the file system.
  ok(PyList_Insert(meta_path.get(), 0, finder.get()));
  return finder;
}

namespace {

// The statement's own path: the interpreter's __import__ as the builtins currently hold it.
Ref call_import(PyObject* ns, const char* module, PyObject* fromlist, int level) {
  // Going through builtins means a replaced __import__ is honoured, as the statement itself would
  // honour it. The namespace serves as both globals and locals, which lets a relative level
  // resolve against the package the namespace names.
  PyObject* builtins = PyEval_GetBuiltins();
  Ref import_fn = builtins ? cpython::dict_item(builtins, VORKA_NAME("__import__")) : Ref();
  if (!import_fn) raise(PyExc_ImportError, "__import__ not found");
  Ref name = ok(PyUnicode_FromString(module));
  Ref lvl = integer(level);
  return call(import_fn.get(), {name.get(), ns, ns, fromlist ? fromlist : Py_None, lvl.get()});
}

// IMPORT_FROM: the attribute, else an already imported submodule, else ImportError.
Ref import_from(PyObject* module, PyObject* name) {
  PyObject* v = PyObject_GetAttr(module, name);
  if (v) return Ref::steal(v);
  // Anything other than AttributeError propagates unchanged.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
  PyErr_Clear();
  Ref pkgname = Ref::steal(PyObject_GetAttr(module, VORKA_NAME("__name__")));
  if (pkgname && PyUnicode_Check(pkgname.get())) {
    Ref full = ok(PyUnicode_FromFormat("%U.%U", pkgname.get(), name));
    // Looks only in sys.modules: a submodule that has not been imported yet is not loaded here.
    PyObject* found = PyImport_GetModule(full.get());
    if (found) return Ref::steal(found);
    if (PyErr_Occurred()) raise();
  } else {
    // A missing or non-string __name__ is reported as None in the message.
    PyErr_Clear();
    pkgname = Ref::borrow(Py_None);
  }
  // Only a module can give a file name; for anything else the message says "unknown location".
  Ref path = Ref::steal(PyModule_Check(module) ? PyModule_GetFilenameObject(module) : nullptr);
  Ref msg;
  if (!path) {
    PyErr_Clear();
    msg = ok(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name,
                                  pkgname.get()));
  } else {
    msg = ok(PyUnicode_FromFormat("cannot import name %R from %R (%S)", name, pkgname.get(),
                                  path.get()));
  }
  // The ImportError carries the package name and the path (or None) as its attributes.
  PyErr_SetImportError(msg.get(), pkgname.get(), path ? path.get() : Py_None);
  raise();
}

}  // namespace

void import_module_as(PyObject* ns, const char* module, const char* as_name) {
  // With no fromlist, __import__ gives the top-level package for a dotted name.
  Ref m = call_import(ns, module, nullptr, 0);
  ok(PyDict_SetItemString(ns, as_name, m.get()));
}

void import_names(PyObject* ns, const char* module, int level,
                  std::initializer_list<const char*> names) {
  Ref fromlist = ok(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM takes over the released reference.
  for (const char* n : names) PyTuple_SET_ITEM(fromlist.get(), i++, ok(PyUnicode_InternFromString(n)).release());
  Ref m = call_import(ns, module, fromlist.get(), level);
  // Names are bound in the order given; a failure leaves the earlier names bound in the namespace.
  for (i = 0; i < PyTuple_GET_SIZE(fromlist.get()); ++i) {
    PyObject* n = PyTuple_GET_ITEM(fromlist.get(), i);
    Ref v = import_from(m.get(), n);
    ok(PyDict_SetItem(ns, n, v.get()));
  }
}

void import_siblings(PyObject* ns, std::initializer_list<const char*> names) {
  // Equivalent to `from . import names`: an empty module name at level 1 resolves to the package
  // of the namespace itself.
  import_names(ns, "", 1, names);
}

}  // namespace vorka::py
