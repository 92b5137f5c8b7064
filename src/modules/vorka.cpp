// The library entry: builds the top-level package and installs the importer that serves the
// other eight modules from inside this library.
#include "modules/modules.h"
#include "python/convert.h"
#include "python/function.h"
#include "python/importer.h"

namespace vorka::modules {
namespace {

constexpr const char kVersion[] = "0.1.3";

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
    PyObject* finder = py::install_finder(modules::kModules, std::size(modules::kModules));
    PyObject* ns = PyModule_GetDict(module);
    py::Ref path = py::ok(PyList_New(0));
    py::ok(PyDict_SetItemString(ns, "__path__", path.get()));
    py::Ref name = py::ok(PyUnicode_FromString("vorka"));
    py::Ref spec = py::module_spec(finder, name.get(), true);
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
