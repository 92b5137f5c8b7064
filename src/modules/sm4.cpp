#include "modules/modules.h"
#include "python/importer.h"
namespace vorka::modules {
void startup_sm4(PyObject* ns) {
  py::import_module_as(ns, "copy", "copy");
  py::import_names(ns, "func", 1,
                   {"xor", "rotl", "get_uint32_be", "put_uint32_be", "bytes_to_list",
                    "list_to_bytes", "pkcs7_padding", "pkcs7_unpadding", "zero_padding",
                    "zero_unpadding", "iso9797m2_padding", "iso9797m2_unpadding", "pboc_padding",
                    "pboc_unpadding"});
}
}  // namespace vorka::modules
