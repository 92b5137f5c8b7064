// vorka.core.gmssl.sm2: the recommended curve table and (with the SM2 operations) CryptSM2.
#include "modules/modules.h"
#include "python/importer.h"
#include "python/num.h"

namespace vorka::modules {

void startup_sm2(PyObject* ns) {
  py::import_module_as(ns, "binascii", "binascii");
  py::import_names(ns, "binascii", 0, {"unhexlify"});
  py::import_names(ns, "Cryptodome.Util.asn1", 0, {"DerSequence", "DerInteger"});
  py::import_siblings(ns, {"sm3", "func"});

  // The recommended 256-bit curve; the digit case of each entry is part of the table.
  struct Entry {
    const char* key;
    const char* value;
  };
  static const Entry kTable[] = {
      {"n", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123"},
      {"p", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF"},
      {"g", "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
            "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0"},
      {"a", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"},
      {"b", "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"},
  };
  py::Ref table = py::ok(PyDict_New());
  for (const Entry& e : kTable) {
    py::Ref v = py::ok(PyUnicode_FromString(e.value));
    py::ok(PyDict_SetItemString(table.get(), e.key, v.get()));
  }
  py::ok(PyDict_SetItemString(ns, "default_ecc_table", table.get()));
}

}  // namespace vorka::modules
