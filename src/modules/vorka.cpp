// The library entry: builds the top-level package and installs the importer that serves the
// other modules (the eight core modules and the bytes API) from inside this library.
#include "modules/modules.h"
#include "python/convert.h"
#include "python/cpython.h"
#include "python/function.h"
#include "python/importer.h"
#include "python/num.h"

namespace vorka::modules {
namespace {

constexpr const char kVersion[] = VORKA_VERSION;  // from pyproject.toml, through CMake

const py::ModuleRow kModules[] = {
    {"vorka", true, startup_vorka},
    {"vorka.core", true, startup_core},
    {"vorka.core.gmssl", true, startup_gmssl},
    {"vorka.core.gmssl.func", false, startup_func},
    {"vorka.core.gmssl.sm3", false, startup_sm3},
    {"vorka.core.gmssl.sm4", false, startup_sm4},
    {"vorka.core.gmssl.sm2", false, startup_sm2},
    {"vorka.core.cryptor", false, startup_cryptor},
    {"vorka.core.logger", false, startup_logger},
    {"vorka.sm2", false, startup_bytes_sm2},
    {"vorka.sm3", false, startup_bytes_sm3},
    {"vorka.sm4", false, startup_bytes_sm4},
};

// Between creating the package and running its start-up, the interpreter's extension loader
// sets __spec__ to its own spec for the library file, which does not say "package". The top-level module is of a module
// subclass that lets that spec keep marking the module as a package: it takes the package's
// __path__ as its submodule_search_locations.
int package_setattro(PyObject* self, PyObject* name, PyObject* value) {
  if (value && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__spec__") == 0) {
    PyObject* locations = PyObject_GetAttr(value, VORKA_NAME("submodule_search_locations"));
    if (!locations) {
      PyErr_Clear();
    } else {
      PyObject* path = locations == Py_None ? PyObject_GetAttr(self, VORKA_NAME("__path__")) : nullptr;
      if (path && PyObject_SetAttr(value, VORKA_NAME("submodule_search_locations"), path) < 0) PyErr_Clear();
      if (!path) PyErr_Clear();
      Py_XDECREF(path);
      Py_DECREF(locations);
    }
  }
  return PyModule_Type.tp_setattro(self, name, value);
}

// Made at every initialisation: each interpreter gets its own class for its own package object.
py::Ref package_type() {
  static PyType_Slot slots[] = {{Py_tp_setattro, reinterpret_cast<void*>(package_setattro)}, {0, nullptr}};
  static PyType_Spec spec = {"vorka.Package", 0, 0, Py_TPFLAGS_DEFAULT, slots};
  return py::ok(PyType_FromSpecWithBases(&spec, reinterpret_cast<PyObject*>(&PyModule_Type)));
}

// The package object, made by the import system's call for the library file (multi-phase
// initialisation: one per interpreter that imports the library, sub-interpreters included). It
// is a package from the start: __path__ and __package__ are set before the loader fills in the
// rest of the module's attributes.
PyObject* create_package(PyObject* spec, PyModuleDef*) {
  return py::guarded_result([&] {
    py::Ref name = py::attr(spec, VORKA_NAME("name"));
    py::Ref module = py::ok(PyModule_NewObject(name.get()));
    py::ok(PyObject_SetAttr(module.get(), VORKA_NAME("__class__"), package_type().get()));
    PyObject* ns = PyModule_GetDict(module.get());
    py::Ref path = py::ok(PyList_New(0));
    py::ok(PyDict_SetItemString(ns, "__path__", path.get()));
    py::ok(PyDict_SetItemString(ns, "__package__", name.get()));
    return module;
  });
}

// Start-up: the layout check, the finder that serves the other modules, then the package's
// own names.
int exec_package(PyObject* module) {
  const bool ok = py::guarded([&] {
    py::cpython::check_layout();
    py::init_small_ints();
    py::Ref finder = py::install_finder(kModules, std::size(kModules));
    PyObject* ns = PyModule_GetDict(module);
    py::Ref spec = py::cpython::dict_item(ns, VORKA_NAME("__spec__"));
    if (!spec || spec.get() == Py_None) {  // made without the loader: the finder's spec stands in
      py::Ref name = py::ok(PyUnicode_FromString("vorka"));
      spec = py::module_spec(finder.get(), name.get(), true);
      py::ok(PyDict_SetItemString(ns, "__spec__", spec.get()));
    }
    startup_vorka(ns);
  });
  return ok ? 0 : -1;
}

PyModuleDef_Slot vorka_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_package)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_package)},
#if PY_VERSION_HEX >= 0x030C0000
    // Everything the library keeps lives in the interpreter that made it (see python/interp.h),
    // so isolated interpreters with a GIL of their own may load it.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
    {0, nullptr}};

PyModuleDef vorka_def = {PyModuleDef_HEAD_INIT, "vorka", nullptr, 0, nullptr,
                         vorka_slots,           nullptr, nullptr, nullptr};

}  // namespace

void startup_vorka(PyObject* ns) {
  py::Ref version = py::ok(PyUnicode_FromString(kVersion));
  py::ok(PyDict_SetItemString(ns, "__version__", version.get()));
}
void startup_core(PyObject*) {}
void startup_gmssl(PyObject*) {}

}  // namespace vorka::modules

PyMODINIT_FUNC PyInit_vorka(void) { return PyModuleDef_Init(&vorka::modules::vorka_def); }
