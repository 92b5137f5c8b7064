// vorka.core.cryptor: the text-level classes, layered on the byte-level algorithm modules.
#include "modules/modules.h"
#include "python/importer.h"

namespace vorka::modules {

void startup_cryptor(PyObject* ns) {
  py::import_names(ns, "gmssl.func", 1, {"random_hex", "bytes_to_list"});
  py::import_names(ns, "gmssl.sm2", 1, {"CryptSM2", "default_ecc_table"});
  py::import_names(ns, "gmssl.sm3", 1, {"sm3_hash", "sm3_kdf"});
  py::import_names(ns, "gmssl.sm4", 1, {"CryptSM4", "SM4_ENCRYPT", "SM4_DECRYPT"});
}

}  // namespace vorka::modules
