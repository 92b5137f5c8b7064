// vorka.core.logger: the package logger, obtained once from the host application's framework.
#include "modules/modules.h"
#include "python/function.h"
#include "python/importer.h"
#include "python/num.h"
#include "python/own.h"

namespace vorka::modules {

void startup_logger(PyObject* ns) {
  py::import_names(ns, "teluna.core", 0, {"get_logger"});
  py::Ref get_logger = py::lookup(ns, VORKA_NAME("get_logger"));
  // The import can leave the name unbound, so it is looked up and checked first; an ImportError
  // here is clearer than a failed call below.
  if (!get_logger) py::raise(PyExc_ImportError, "logger: get_logger is not bound");
  py::Ref name = py::ok(PyUnicode_FromString("vorka"));
  py::Ref level = py::ok(PyUnicode_FromString("INFO"));
  // get_logger is called positionally with the name "vorka" and the level "INFO", and its result
  // is stored in ns as logger.
  py::Ref logger = py::call(get_logger, {name.get(), level.get()});
  py::ok(PyDict_SetItemString(ns, "logger", logger.get()));
}

}  // namespace vorka::modules
