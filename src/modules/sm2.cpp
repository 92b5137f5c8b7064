// vorka.core.gmssl.sm2: the recommended curve table and the class CryptSM2.
//
// CryptSM2 is an ordinary class (built with type()) whose state lives in plain attributes and
// whose methods are native functions; they call one another through the object, so a subclass
// that overrides one changes every operation that uses it. The methods live in sm2_points.cpp
// (scalar multiplication and point operations), sm2_sign.cpp, sm2_cipher.cpp and
// sm2_recover.cpp.
#include "crypto/sm2/sm2.h"
#include "modules/modules.h"
#include "modules/sm2_internal.h"
#include "python/classes.h"
#include "python/cpu_paths.h"
#include "python/importer.h"

namespace vorka::modules::sm2 {
namespace {

Ref init_body(Function&, PyObject* const* a) {
  PyObject *self = a[0], *private_key = a[1], *public_key = a[2], *table = a[3], *mode = a[4];
  py::ok(PyObject_SetAttr(self, VORKA_NAME("private_key"), private_key));
  // A 130-digit key with the uncompressed-point prefix 04 is stored without it.
  Ref stored = Ref::borrow(public_key);
  if (py::truth(public_key)) {
    Ref prefix = py::ok(PyUnicode_FromString("04"));
    if (py::truth(py::call_method(public_key, VORKA_NAME("startswith"), {prefix.get()})) &&
        py::length(public_key) == 130) {
      Ref two = py::integer(2);
      stored = py::slice(public_key, two.get(), nullptr);
    }
  }
  py::ok(PyObject_SetAttr(self, VORKA_NAME("public_key"), stored.get()));
  Ref n = entry(table, "n");
  py::ok(PyObject_SetAttr(self, VORKA_NAME("para_len"), py::integer(py::length(n.get())).get()));
  // (a + 3) mod p, which is 0 for the recommended curve (a = p - 3): known without parsing when
  // both entries are its own text; otherwise computed, raising as parsing raises.
  Ref a_text = entry(table, "a");
  const bool a_recommended = is_recommended(a_text.get(), Entry::A);
  Ref ca = a_recommended ? Ref() : py::parse_hex_int(a_text.get());
  Ref p_text = entry(table, "p");
  Ref a3_mod_p;
  if (a_recommended && is_recommended(p_text.get(), Entry::P)) {
    a3_mod_p = py::integer(0);
  } else {
    if (!ca) ca = py::parse_hex_int(a_text.get());
    Ref p = py::parse_hex_int(p_text.get());
    Ref a3 = py::add(ca, 3);
    a3_mod_p = py::mod(a3, p);
  }
  py::ok(PyObject_SetAttr(self, VORKA_NAME("ecc_a3"), a3_mod_p.get()));
  py::ok(PyObject_SetAttr(self, VORKA_NAME("ecc_table"), table));
  Ref modes = py::ok(Py_BuildValue("(ii)", 0, 1));
  if (!py::ok(PySequence_Contains(modes.get(), mode)))
    py::raise(PyExc_AssertionError, "mode must be one of (0, 1)");
  py::ok(PyObject_SetAttr(self, VORKA_NAME("mode"), mode));
  py::ok(PyObject_SetAttr(self, VORKA_NAME("asn1"), a[5]));
  return Ref::borrow(Py_None);
}

}  // namespace

const py::FunctionSpec kInit{"__init__", "self private_key public_key ecc_table mode asn1", init_body,
                             "SM2 with the given key pair and curve table.\n\n"
                             "mode selects the ciphertext layout: 0 for C1C2C3, 1 for C1C3C2."};

}  // namespace vorka::modules::sm2

namespace vorka::modules {

void refuse_unrunnable_sm2_paths() {
  py::refuse_forced_path(vorka::sm2::field_path_refusal(), "sm2-field", "SM2 field arithmetic");
  py::refuse_forced_path(vorka::sm2::scan_path_refusal(), "sm2-scan", "SM2 table scan");
  py::refuse_forced_path(vorka::sm2::base_path_refusal(), "sm2-base", "SM2 fixed-base sum");
}

void startup_sm2(PyObject* ns) {
  using namespace sm2;
  refuse_unrunnable_sm2_paths();
  py::import_module_as(ns, "binascii", "binascii");
  py::import_names(ns, "binascii", 0, {"unhexlify"});
  py::import_names(ns, "Cryptodome.Util.asn1", 0, {"DerSequence", "DerInteger"});
  py::import_siblings(ns, {"sm3", "func"});

  // The recommended 256-bit curve; the digit case of each entry is part of the table.
  struct TableEntry {
    const char* key;
    const char* value;
  };
  static const TableEntry kTable[] = {
      {"n", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123"},
      {"p", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF"},
      {"g", "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
            "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0"},
      {"a", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"},
      {"b", "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"},
  };
  Ref table = py::ok(PyDict_New());
  for (const TableEntry& e : kTable) {
    Ref v = py::ok(PyUnicode_FromString(e.value));
    py::ok(PyDict_SetItemString(table.get(), e.key, v.get()));
  }
  // What the native paths compare against later: the objects bound here, and the table's texts.
  remember_startup(ns, table.get());
  py::ok(PyDict_SetItemString(ns, "default_ecc_table", table.get()));

  using M = py::Member;
  Ref cls = py::make_class(
      ns, "CryptSM2",
      {{&kInit, M::Instance, {{"ecc_table", table.get()}, {"mode", py::small_int(0)}, {"asn1", Py_False}}},
       {&kKg},
       {&kDoublePoint},
       {&kAddPoint},
       {&kConvert},
       {&kVerify},
       {&kSign},
       {&kEncrypt},
       {&kDecrypt},
       {&kSm3Z},
       {&kSignWithSm3, M::Instance, {{"random_hex_str", Py_None}}},
       {&kVerifyWithSm3},
       {&kRecover, M::Instance, {{"v", Py_None}},
        {{"sign", reinterpret_cast<PyObject*>(&PyUnicode_Type)},
         {"data", reinterpret_cast<PyObject*>(&PyBytes_Type)},
         {"v", reinterpret_cast<PyObject*>(&PyLong_Type)}}}});
  py::ok(PyDict_SetItemString(ns, "CryptSM2", cls.get()));
}

}  // namespace vorka::modules
