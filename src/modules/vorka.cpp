// The library entry: builds the top-level package and installs the importer that serves the
// other eight modules from inside this library.
#include "modules/modules.h"
#include "python/convert.h"
#include "python/function.h"
#include "python/importer.h"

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
};

PyModuleDef vorka_def = {PyModuleDef_HEAD_INIT, "vorka", nullptr, 0, nullptr,
                         nullptr,               nullptr, nullptr, nullptr};

// After PyInit_vorka returns, the interpreter's extension loader sets __spec__ to its own spec
// for the library file, which does not say "package". The top-level module is of a module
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

}  // namespace

void startup_vorka(PyObject* ns) {
  py::Ref version = py::ok(PyUnicode_FromString(kVersion));
  py::ok(PyDict_SetItemString(ns, "__version__", version.get()));
}
void startup_core(PyObject*) {}
void startup_gmssl(PyObject*) {}

}  // namespace vorka::modules

using namespace vorka;

PyMODINIT_FUNC PyInit_vorka(void) {
  PyObject* module = PyModule_Create(&modules::vorka_def);
  if (!module) return nullptr;
  PyObject* sys_modules = PyImport_GetModuleDict();
  if (PyDict_SetItemString(sys_modules, "vorka", module) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  try {
    py::init_small_ints();
    py::init_function_type();
    py::Ref finder = py::install_finder(modules::kModules, std::size(modules::kModules));
    py::ok(PyObject_SetAttr(module, VORKA_NAME("__class__"), modules::package_type().get()));
    PyObject* ns = PyModule_GetDict(module);
    py::Ref path = py::ok(PyList_New(0));
    py::ok(PyDict_SetItemString(ns, "__path__", path.get()));
    py::Ref name = py::ok(PyUnicode_FromString("vorka"));
    py::Ref spec = py::module_spec(finder.get(), name.get(), true);
    py::ok(PyDict_SetItemString(ns, "__spec__", spec.get()));
    py::ok(PyDict_SetItemString(ns, "__doc__", Py_None));
    py::ok(PyDict_SetItemString(ns, "__package__", name.get()));
    modules::startup_vorka(ns);
  } catch (...) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "vorka failed to initialise");
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (PyDict_DelItemString(sys_modules, "vorka") < 0) PyErr_Clear();
    PyErr_Restore(type, value, tb);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
