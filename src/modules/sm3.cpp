#include "modules/modules.h"
#include "python/importer.h"
namespace vorka::modules {
void startup_sm3(PyObject* ns) {
  py::import_module_as(ns, "binascii", "binascii");
  py::import_names(ns, "math", 0, {"ceil"});
  py::import_names(ns, "func", 1, {"rotl", "bytes_to_list"});
}
}  // namespace vorka::modules
