// vorka.core.cryptor: the text-level classes SM2, SM3 and SM4, layered on the byte-level
// algorithm modules, and the SM4 key and IV settings.
//
// Text goes in and out as UTF-8, strictly. Calls into the base classes go to the next class in
// the method resolution order, exactly as super() would, so the byte-level fast paths serve
// whenever nothing has been overridden.
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/common.h"
#include "crypto/hex.h"
#include "modules/func.h"
#include "modules/modules.h"
#include "modules/sm2.h"
#include "modules/sm3.h"
#include "python/classes.h"
#include "python/convert.h"
#include "python/importer.h"
#include "python/interp.h"
#include "python/num.h"
#include "python/own.h"

namespace vorka::modules::cryptor {

using py::Function;
using py::Ref;

namespace {

// text.encode('utf-8'), strictly (the interpreter's own call for anything but an exact str).
Ref utf8(PyObject* text) {
  if (PyUnicode_CheckExact(text)) return py::ok(PyUnicode_AsUTF8String(text));
  Ref codec = py::ok(PyUnicode_FromString("utf-8"));
  return py::call_method(text, VORKA_NAME("encode"), {codec.get()});
}

Ref none() { return Ref::borrow(Py_None); }

// ---- SM4 settings ----------------------------------------------------------------------------
//
// The text-level SM4 has no built-in key or IV: the application supplies both, 16 bytes each,
// with configure_sm4(key, iv) before it constructs an SM4, or through the environment variables
// VORKA_SM4_KEY and VORKA_SM4_IV (32 hexadecimal digits each), read when an SM4 is constructed
// and nothing was configured. Errors name the setting, never its value. What configure_sm4 sets
// belongs to the interpreter that called it: applications served from sub-interpreters of one
// process (mod_wsgi, for one) never see one another's keys.

struct Setting {
  const char* name;  // for messages
  const char* env;
};
const Setting kKey{"SM4 key", "VORKA_SM4_KEY"};
const Setting kIv{"SM4 IV", "VORKA_SM4_IV"};

struct Configured {
  std::array<uint8_t, 16> key, iv;
  ~Configured() {
    vorka::crypto::wipe(key.data(), key.size());
    vorka::crypto::wipe(iv.data(), iv.size());
  }
};

PyObject* settings_key() { return VORKA_NAME("vorka.core.cryptor SM4 settings"); }
constexpr const char kCapsuleName[] = "vorka.core.cryptor.settings";

void drop_settings(PyObject* capsule) {
  auto* c = static_cast<Configured*>(PyCapsule_GetPointer(capsule, kCapsuleName));
  if (!c) {
    PyErr_Clear();
    return;
  }
  delete c;  // wipes itself
}

// The running interpreter's configured key and IV, or null when configure_sm4 was not called.
const Configured* configured() {
  Ref capsule = py::interp_get(settings_key());
  if (!capsule || !PyCapsule_IsValid(capsule.get(), kCapsuleName)) return nullptr;
  // The interpreter's state dict keeps the capsule; nothing below runs code that replaces it.
  return static_cast<const Configured*>(PyCapsule_GetPointer(capsule.get(), kCapsuleName));
}

// The 16 bytes of a bytes-like value into `out`, or the exception that names the setting.
void read_setting(const Setting& s, PyObject* value, std::array<uint8_t, 16>& out) {
  if (!PyObject_CheckBuffer(value) || PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "the %s must be 16 bytes (a bytes-like object), not %.100s", s.name,
                 Py_TYPE(value)->tp_name);
    py::raise();
  }
  Py_buffer view;
  py::ok(PyObject_GetBuffer(value, &view, PyBUF_SIMPLE));
  const Py_ssize_t len = view.len;
  if (len == 16) std::memcpy(out.data(), view.buf, 16);
  PyBuffer_Release(&view);
  if (len != 16) {
    PyErr_Format(PyExc_ValueError, "the %s must be exactly 16 bytes long, not %zd", s.name, len);
    py::raise();
  }
}

Ref configure_body(Function&, PyObject* const* a) {
  auto c = std::make_unique<Configured>();
  read_setting(kKey, a[0], c->key);  // straight into the object that wipes itself
  read_setting(kIv, a[1], c->iv);
  Ref capsule = py::ok(PyCapsule_New(c.get(), kCapsuleName, drop_settings));
  c.release();  // the capsule owns it now
  py::interp_set(settings_key(), capsule.get());
  return none();
}

// The setting's bytes: configured, else from its environment variable.
Ref setting_value(const Setting& s) {
  if (const Configured* c = configured()) {
    const auto& value = &s == &kKey ? c->key : c->iv;
    return py::ok(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value.data()), 16));
  }
  const char* text = std::getenv(s.env);
  if (!text || !*text) {
    PyErr_Format(PyExc_RuntimeError,
                 "the %s is not configured: call vorka.core.cryptor.configure_sm4(key, iv) "
                 "or set %s (32 hexadecimal digits)",
                 s.name, s.env);
    py::raise();
  }
  uint8_t out[16];
  vorka::crypto::WipeOnExit wipe_out{out};
  if (std::strlen(text) != 32 || !vorka::crypto::hex_to_bytes(text, sizeof out, out)) {
    PyErr_Format(PyExc_ValueError, "%s (the %s) must be 32 hexadecimal digits", s.env, s.name);
    py::raise();
  }
  return py::ok(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out), 16));
}

// ---- SM2 -------------------------------------------------------------------------------------

Ref sm2_init_body(Function& f, PyObject* const* a) {
  return py::call_super(f, a[0], VORKA_NAME("__init__"), {a[1], a[2], a[3], a[4], a[5]});
}

Ref get_private_key_body(Function& f, PyObject* const* a) {
  PyObject* self = a[0];
  Ref key = py::attr(self, VORKA_NAME("private_key"));
  if (key.get() == Py_None) {
    Ref para_len = py::attr(self, VORKA_NAME("para_len"));
    key = sm2::draw_scalar(self, para_len.get(), VORKA_GLOBAL(f, "random_hex").get(),
                           vorka::sm2::ScalarUse::PrivateKey);
    py::ok(PyObject_SetAttr(self, VORKA_NAME("private_key"), key.get()));
  }
  return py::attr(self, VORKA_NAME("private_key"));
}

Ref get_public_key_body(Function& f, PyObject* const* a) {
  PyObject* self = a[0];
  Ref key = py::attr(self, VORKA_NAME("public_key"));
  if (key.get() == Py_None) {
    Ref private_key = py::call_method(self, VORKA_NAME("get_private_key"), {});
    Ref point = sm2::public_key_of(f, self, private_key.get());
    py::ok(PyObject_SetAttr(self, VORKA_NAME("public_key"), point.get()));
  }
  return py::attr(self, VORKA_NAME("public_key"));
}

Ref signature_body(Function& f, PyObject* const* a) {
  PyObject* self = a[0];
  Ref data = utf8(a[1]);
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  Ref nonce = sm2::draw_scalar(self, para_len.get(), VORKA_GLOBAL(f, "random_hex").get(),
                               vorka::sm2::ScalarUse::Nonce);
  return py::call_super(f, self, VORKA_NAME("sign"), {data.get(), nonce.get()});
}

Ref validate_body(Function& f, PyObject* const* a) {
  Ref data = utf8(a[2]);
  return py::call_super(f, a[0], VORKA_NAME("verify"), {a[1], data.get()});
}

Ref sign_with_sm3_body(Function& f, PyObject* const* a) {
  Ref data = utf8(a[1]);
  return py::call_super(f, a[0], VORKA_NAME("sign_with_sm3"), {data.get(), a[2]});
}

Ref verify_with_sm3_body(Function& f, PyObject* const* a) {
  Ref data = utf8(a[2]);
  return py::call_super(f, a[0], VORKA_NAME("verify_with_sm3"), {a[1], data.get()});
}

// ---- SM3 -------------------------------------------------------------------------------------

Ref sm3_init_body(Function&, PyObject* const*) { return none(); }

// sm3_hash and bytes_to_list are still the package's own: hashing the bytes directly gives what
// hashing their list gives, without the list.
bool hash_path_is_own(Function& f) {
  Ref hash_fn = py::lookup(f.globals, VORKA_NAME("sm3_hash"));
  return py::is_own(hash_fn.get(), sm3::kHash) &&
         py::all_own(f, nullptr, VORKA_NEEDS_SITE, {py::Need::global(VORKA_NAME_FN("bytes_to_list"), func::kBytesToList)}) &&
         sm3::hash_path_is_own(*reinterpret_cast<Function*>(hash_fn.get()));
}

Ref hash_body(Function& f, PyObject* const* a) {
  PyObject* text = a[0];
  // An ASCII str is its own UTF-8: its characters are hashed where they are, with no copy; other
  // text is encoded a piece at a time as it is hashed (the text is immutable and held by the
  // caller, so the GIL may go while a long one is hashed).
  if (PyUnicode_CheckExact(text) && hash_path_is_own(f)) {
    if (PyUnicode_IS_ASCII(text))
      return sm3::hash_bytes(static_cast<const uint8_t*>(PyUnicode_DATA(text)),
                             static_cast<size_t>(PyUnicode_GET_LENGTH(text)));
    if (Ref digest; sm3::hash_text(text, digest)) return digest;
  }
  Ref data = utf8(text);
  if (PyBytes_CheckExact(data.get()) && hash_path_is_own(f)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(data.get()));
    return sm3::hash_bytes(bytes, static_cast<size_t>(PyBytes_GET_SIZE(data.get())));
  }
  Ref list = py::call(VORKA_GLOBAL(f, "bytes_to_list"), {data.get()});
  return py::call(VORKA_GLOBAL(f, "sm3_hash"), {list.get()});
}

Ref kdf_body(Function& f, PyObject* const* a) {
  Ref data = utf8(a[1]);
  return py::call(VORKA_GLOBAL(f, "sm3_kdf"), {data.get(), a[2]});
}

// ---- SM4 -------------------------------------------------------------------------------------

Ref sm4_init_body(Function& f, PyObject* const* a) {
  PyObject* self = a[0];
  py::call_super(f, self, VORKA_NAME("__init__"), {});
  Ref key = setting_value(kKey);
  Ref iv = setting_value(kIv);
  py::ok(PyObject_SetAttr(self, VORKA_NAME("key"), key.get()));
  py::ok(PyObject_SetAttr(self, VORKA_NAME("iv"), iv.get()));
  return none();
}

Ref encrypt_body(Function& f, PyObject* const* a) {
  PyObject* self = a[0];
  Ref key = py::attr(self, VORKA_NAME("key"));
  py::call_super(f, self, VORKA_NAME("set_key"), {key.get(), VORKA_GLOBAL(f, "SM4_ENCRYPT").get()});
  Ref data = utf8(a[1]);
  Ref iv = py::attr(self, VORKA_NAME("iv"));
  Ref out = py::call_super(f, self, VORKA_NAME("crypt_cbc"), {iv.get(), data.get()});
  return py::call_method(out.get(), VORKA_NAME("hex"), {});
}

Ref decrypt_body(Function& f, PyObject* const* a) {
  PyObject* self = a[0];
  Ref key = py::attr(self, VORKA_NAME("key"));
  py::call_super(f, self, VORKA_NAME("set_key"), {key.get(), VORKA_GLOBAL(f, "SM4_DECRYPT").get()});
  Ref raw = py::call_method(reinterpret_cast<PyObject*>(&PyBytes_Type), VORKA_NAME("fromhex"), {a[1]});
  Ref iv = py::attr(self, VORKA_NAME("iv"));
  Ref out = py::call_super(f, self, VORKA_NAME("crypt_cbc"), {iv.get(), raw.get()});
  Ref codec = py::ok(PyUnicode_FromString("utf-8"));
  return py::call_method(out.get(), VORKA_NAME("decode"), {codec.get()});
}

#define SIGN_DOC "Sign a text.\n\ndata: the text to sign (str). Returns the signature text (str)."
#define VERIFY_DOC \
  "Verify a signature of a text.\n\nsign: the signature text; data: the signed text (both str). Returns a bool."

const py::FunctionSpec kConfigure{
    "configure_sm4", "key iv", configure_body,
    "Set the 16-byte key and the 16-byte IV that every SM4() object starts with.\n\n"
    "Without this call, SM4() reads them from the environment variables VORKA_SM4_KEY and\n"
    "VORKA_SM4_IV (32 hexadecimal digits each)."};
const py::FunctionSpec kSm2Init{"__init__", "self private_key public_key ecc_table mode asn1", sm2_init_body};
const py::FunctionSpec kGetPrivateKey{"get_private_key", "self", get_private_key_body};
const py::FunctionSpec kGetPublicKey{"get_public_key", "self", get_public_key_body};
const py::FunctionSpec kSignature{"signature", "self data", signature_body, SIGN_DOC};
const py::FunctionSpec kValidate{"validate", "self sign data", validate_body, VERIFY_DOC};
const py::FunctionSpec kSignWithSm3{"sign_with_sm3", "self data random_hex_str", sign_with_sm3_body, SIGN_DOC};
const py::FunctionSpec kVerifyWithSm3{"verify_with_sm3", "self sign data", verify_with_sm3_body, VERIFY_DOC};
const py::FunctionSpec kSm3Init{"__init__", "self", sm3_init_body};
const py::FunctionSpec kHash{"hash", "data", hash_body};
const py::FunctionSpec kKdf{"kdf", "self data klen", kdf_body};
const py::FunctionSpec kSm4Init{"__init__", "self", sm4_init_body};
const py::FunctionSpec kEncrypt{"encrypt", "self data", encrypt_body,
                                "Encrypt a string.\n\ndata: the text (str). Returns the ciphertext as hexadecimal text (str)."};
const py::FunctionSpec kDecrypt{"decrypt", "self data", decrypt_body,
                                "Decrypt a string.\n\ndata: the ciphertext as hexadecimal text (str). Returns the text (str)."};

}  // namespace
}  // namespace vorka::modules::cryptor

namespace vorka::modules {

void startup_cryptor(PyObject* ns) {
  using namespace cryptor;
  py::import_names(ns, "gmssl.func", 1, {"random_hex", "bytes_to_list"});
  py::import_names(ns, "gmssl.sm2", 1, {"CryptSM2", "default_ecc_table"});
  py::import_names(ns, "gmssl.sm3", 1, {"sm3_hash", "sm3_kdf"});
  py::import_names(ns, "gmssl.sm4", 1, {"CryptSM4", "SM4_ENCRYPT", "SM4_DECRYPT"});

  py::define(ns, kConfigure,
             {.annotations = {{"key", reinterpret_cast<PyObject*>(&PyBytes_Type)},
                              {"iv", reinterpret_cast<PyObject*>(&PyBytes_Type)},
                              {"return", Py_None}}});

  PyObject* str = reinterpret_cast<PyObject*>(&PyUnicode_Type);
  PyObject* boolean = reinterpret_cast<PyObject*>(&PyBool_Type);
  PyObject* integer = reinterpret_cast<PyObject*>(&PyLong_Type);
  using M = py::Member;

  // The names the imports above bound, held across the class building below.
  auto bound = [&](PyObject* name) {
    Ref v = py::lookup(ns, name);
    if (!v) py::raise(PyExc_ImportError, "cryptor: start-up bindings missing");
    return v;
  };
  Ref default_table = bound(VORKA_NAME("default_ecc_table"));
  Ref sm2_bases = py::ok(PyTuple_Pack(1, bound(VORKA_NAME("CryptSM2")).get()));
  Ref sm2 = py::make_class(
      ns, "SM2",
      {{&kSm2Init, M::Instance,
        {{"private_key", Py_None}, {"public_key", Py_None},
         {"ecc_table", default_table.get()}, {"mode", py::small_int(0)},
         {"asn1", Py_False}}},
       {&kGetPrivateKey},
       {&kGetPublicKey},
       {&kSignature, M::Instance, {}, {{"data", str}, {"return", str}}},
       {&kValidate, M::Instance, {}, {{"sign", str}, {"data", str}, {"return", boolean}}},
       {&kSignWithSm3, M::Instance, {{"random_hex_str", Py_None}},
        {{"data", str}, {"random_hex_str", str}, {"return", str}}},
       {&kVerifyWithSm3, M::Instance, {}, {{"sign", str}, {"data", str}, {"return", boolean}}}},
      sm2_bases.get(), "SM2 algorithm for asymmetric encryption and decryption.");
  py::ok(PyDict_SetItemString(ns, "SM2", sm2.get()));

  Ref sm3 = py::make_class(ns, "SM3",
                           {{&kSm3Init},
                            {&kHash, M::Static, {}, {{"data", str}}},
                            {&kKdf, M::Instance, {}, {{"data", str}, {"klen", integer}}}});
  py::ok(PyDict_SetItemString(ns, "SM3", sm3.get()));

  Ref sm4_bases = py::ok(PyTuple_Pack(1, bound(VORKA_NAME("CryptSM4")).get()));
  Ref sm4 = py::make_class(ns, "SM4",
                           {{&kSm4Init},
                            {&kEncrypt, M::Instance, {}, {{"data", str}, {"return", str}}},
                            {&kDecrypt, M::Instance, {}, {{"data", str}, {"return", str}}}},
                           sm4_bases.get(), "SM4 algorithm for symmetric encryption and decryption.");
  py::ok(PyDict_SetItemString(ns, "SM4", sm4.get()));
}

}  // namespace vorka::modules
