// vorka.sm2: SM2 keys, signatures and ciphertexts in the formats OpenSSL and other peers exchange (PEM/DER keys, DER signatures, DER ciphertexts), as bytes and the hex texts the core classes take.
// Bytes and buffers in, bytes out; a module of the bytes API beside the core modules, sharing
// their native core and changing nothing in them.
//
// Keys come out as the texts CryptSM2 and vorka.core.cryptor.SM2 take: 64 hex digits for a
// private key, 128 (x||y, no 04) for a public key. The structures themselves are read and written
// by the crypto layer (crypto/sm2/sm2_keyfile.h, crypto/sm2/sm2_asn1.h, crypto/pem.h); this file moves
// Python values in and out and turns its error texts into ValueErrors. Encrypted PKCS #8 goes
// through Cryptodome.IO.PKCS8, imported only when a password is involved.
#include <cstring>
#include <string>
#include <vector>

#include "crypto/common.h"
#include "crypto/hex.h"
#include "crypto/pem.h"
#include "crypto/sm2/sm2_asn1.h"
#include "crypto/sm2/sm2_keyfile.h"
#include "modules/modules.h"
#include "python/convert.h"
#include "python/fast_args.h"
#include "python/gil.h"
#include "python/interp.h"
#include "python/native_type.h"
#include "python/num.h"

namespace vorka::modules {
namespace {

using py::Ref;
namespace core = vorka::sm2;
// kW is the byte width of one SM2 scalar or coordinate: a hex text holds 2 * kW digits per value,
// and a public point is 2 * kW bytes, x then y.
constexpr size_t kW = core::kBytes;

// ---- inputs ----------------------------------------------------------------------------------

// The bytes of a buffer (bytes, bytearray, memoryview, array ...) or, where text is allowed, of
// an ASCII str. Held for the call: the buffer export pins a bytearray, a str is immutable.
class Input {
 public:
  // A str is handled first: it is refused with TypeError where text is not allowed, and otherwise
  // its own compact storage is used directly, without a copy. Anything else must export the buffer
  // protocol, and view_ keeps that export open for the Input's lifetime so that data_ stays valid.
  Input(PyObject* obj, const char* what, bool text_allowed) {
    if (PyUnicode_Check(obj)) {
      if (!text_allowed) {
        PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not 'str'", what);
        py::raise();
      }
#if PY_VERSION_HEX < 0x030C0000
      // Before 3.12 a str may still be in its legacy form, and it must be readied before its ASCII
      // flag or data can be read.
      if (PyUnicode_READY(obj) < 0) py::raise();
#endif
      // The flag, not the characters: a PEM private key is read without looking at it first.
      if (!PyUnicode_IS_ASCII(obj)) {
        PyErr_Format(PyExc_ValueError, "%s: PEM text must be ASCII", what);
        py::raise();
      }
      // The storage of an ASCII str is one byte per character, so the characters themselves are
      // the bytes the PEM reader sees.
      data_ = static_cast<const uint8_t*>(PyUnicode_DATA(obj));
      size_ = static_cast<size_t>(PyUnicode_GET_LENGTH(obj));
      text_ = true;
      return;
    }
    if (!PyObject_CheckBuffer(obj)) {
      PyErr_Format(PyExc_TypeError, "%s must be %s, not '%.100s'", what,
                   text_allowed ? "bytes-like or str" : "a bytes-like object", Py_TYPE(obj)->tp_name);
      py::raise();
    }
    // data_ and size_ point into the pinned export, not into a copy.
    view_.open(obj);
    data_ = view_.data();
    size_ = view_.size();
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  const char* chars() const { return reinterpret_cast<const char*>(data_); }
  // Any str counts as PEM; a buffer counts as PEM only when pem::looks_like_pem says so, and is
  // otherwise taken as DER.
  bool is_pem() const { return text_ || pem::looks_like_pem(data_, size_); }

 private:
  py::BufferView view_;
  bool text_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The message reads "what: problem", for example "public key: the point is not on the SM2 curve".
[[noreturn]] void value_error(const char* what, const char* problem) {
  PyErr_Format(PyExc_ValueError, "%s: %s", what, problem);
  py::raise();
}

// The 32-byte values of an exact str of 2 * count hex digits (either case), in constant time.
void read_hex_text(PyObject* text, const char* what, uint8_t* out, int count) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "%s must be a str of hex digits, not '%.100s'", what, Py_TYPE(text)->tp_name);
    py::raise();
  }
  // count 1 needs 64 digits (one scalar) and count 2 needs 128 (r||s or x||y). Non-ASCII text is
  // refused before its data is read, and the exact length is checked first, so hex_to_bytes reads
  // exactly digits characters.
  const size_t digits = 2 * kW * static_cast<size_t>(count);
  if (!PyUnicode_IS_ASCII(text) || static_cast<size_t>(PyUnicode_GET_LENGTH(text)) != digits ||
      !crypto::hex_to_bytes(static_cast<const char*>(PyUnicode_DATA(text)), digits / 2, out)) {
    PyErr_Format(PyExc_ValueError, "%s must be %zu hexadecimal digits", what, digits);
    py::raise();
  }
}

// A public key text: 128 digits x||y, or 130 with the 04 prefix, on the curve.
void read_public_text(PyObject* text, uint8_t point[2 * kW]) {
  // A 130-character ASCII text that starts with "04" loses the prefix, and its 128-digit tail goes
  // through the normal path. A 130-digit text without "04" falls through and fails the length
  // check.
  if (PyUnicode_Check(text) && PyUnicode_IS_ASCII(text) && PyUnicode_GET_LENGTH(text) == 4 * kW + 2 &&
      std::memcmp(PyUnicode_DATA(text), "04", 2) == 0) {
    Ref tail = py::ok(PyUnicode_Substring(text, 2, 4 * kW + 2));
    return read_public_text(tail.get(), point);
  }
  read_hex_text(text, "public key", point, 2);
  // The curve check runs only after the digits decode, so bad hex is reported as such and not as a
  // bad point.
  if (!core::on_curve(point)) value_error("public key", "the point is not on the SM2 curve");
}

// "PEM" or "DER".
bool wants_pem(PyObject* encoding) {
  if (!PyUnicode_Check(encoding)) {
    PyErr_Format(PyExc_TypeError, "encoding must be 'PEM' or 'DER', not '%.100s'", Py_TYPE(encoding)->tp_name);
    py::raise();
  }
  if (PyUnicode_CompareWithASCIIString(encoding, "PEM") == 0) return true;
  if (PyUnicode_CompareWithASCIIString(encoding, "DER") == 0) return false;
  // The comparison is exact and case-sensitive, so "pem" is refused with ValueError.
  py::raise(PyExc_ValueError, "encoding must be 'PEM' or 'DER'");
}

// Runs native work without the GIL; a C++ exception inside is carried out and rethrown with the
// GIL held again.
template <class Fn>
void native(Fn&& fn) {
  // Only std::bad_alloc is carried out of the GIL-free region. fn runs without the GIL, so it must
  // touch no Python object; it may only use buffers that are already pinned or owned.
  bool out_of_memory = false;
  py::without_gil([&] {
    try {
      fn();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  });
  if (out_of_memory) throw std::bad_alloc();
}

// Copies n bytes into a new bytes object.
Ref bytes_of(const void* data, size_t n) {
  return py::ok(PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(n)));
}

// A new ValueError `message` whose cause is the exception being handled.
[[noreturn]] void value_error_from_current(const char* message) {
#if PY_VERSION_HEX >= 0x030C0000
  // An exception must be pending. It is taken out, the ValueError is raised and taken back as an
  // object, and the old exception becomes both its context and its cause. SetContext and SetCause
  // each steal a reference, hence the extra Py_NewRef.
  PyObject* cause = PyErr_GetRaisedException();
  PyErr_SetString(PyExc_ValueError, message);
  PyObject* error = PyErr_GetRaisedException();
  PyException_SetContext(error, Py_NewRef(cause));
  PyException_SetCause(error, cause);
  PyErr_SetRaisedException(error);
#else
  // On older interpreters the pending exception is normalized so that cause is an instance, and
  // its traceback is attached so it is not lost once tb is released.
  PyObject *type, *cause, *tb;
  PyErr_Fetch(&type, &cause, &tb);
  PyErr_NormalizeException(&type, &cause, &tb);
  if (tb) PyException_SetTraceback(cause, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  PyErr_SetString(PyExc_ValueError, message);
  PyObject *etype, *error, *etb;
  PyErr_Fetch(&etype, &error, &etb);
  PyErr_NormalizeException(&etype, &error, &etb);
  // This reference is for SetContext; SetCause consumes the fetched one.
  Py_INCREF(cause);
  PyException_SetContext(error, cause);
  PyException_SetCause(error, cause);
  PyErr_Restore(etype, error, etb);
#endif
  py::raise();
}

// The import happens on each call that needs it, so Cryptodome is loaded only when a password is
// involved.
Ref pkcs8_module() { return py::ok(PyImport_ImportModule("Cryptodome.IO.PKCS8")); }

// ---- private keys ----------------------------------------------------------------------------

const char* const kPrivateLabels[] = {"PRIVATE KEY", "EC PRIVATE KEY", "SM2 PRIVATE KEY", "ENCRYPTED PRIVATE KEY",
                                      nullptr};
// Each list ends in nullptr, which tells pem::read where the accepted labels stop.
const char* const kPublicLabels[] = {"PUBLIC KEY", "CERTIFICATE", nullptr};

// The DER of a key input: the body of its PEM block, or the input itself.
struct KeyDer {
  // decoded owns the PEM body when there is one, and data and size then point into it. For DER
  // input they point into the Input, so a KeyDer is valid only while its Input lives.
  pem::SecretBytes decoded;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The error text from pem::read; label_missing and other_label let armour_error name the label
  // that was found instead.
  const char* error = nullptr;
  bool label_missing = false;
  const char* other_label = nullptr;
};

// Runs inside native, so it makes no Python calls: a DER input is referenced in place and only PEM
// is decoded.
void unarmour(const Input& in, const char* const* labels, KeyDer& der) {
  if (!in.is_pem()) {
    der.data = in.data();
    der.size = in.size();
    return;
  }
  const pem::Found found = pem::read(in.chars(), in.size(), labels, der.decoded);
  der.error = found.error;
  der.label_missing = found.label_missing;
  der.other_label = found.other_label;
  der.data = der.decoded.data();
  der.size = der.decoded.size();
}

// Reports a wrong label when pem::read found a block under another label; otherwise it reports
// pem's own error text.
[[noreturn]] void armour_error(const char* what, const KeyDer& der, const char* expected) {
  if (der.label_missing && der.other_label)
    PyErr_Format(PyExc_ValueError, "%s: wrong PEM label %s (expected %s)", what, der.other_label, expected);
  else
    PyErr_Format(PyExc_ValueError, "%s: %s", what, der.error);
  py::raise();
}

// d from a decrypted PKCS #8 (Cryptodome's unwrap), natively checked like any other key.
const char* read_encrypted(const KeyDer& der, PyObject* password, uint8_t d[kW]) {
  // The DER is copied into bytes and passed to unwrap with the password. A ValueError from unwrap
  // becomes the "cannot decrypt" ValueError chained to it, and any other exception propagates
  // unchanged.
  Ref unwrap = py::attr(pkcs8_module().get(), VORKA_NAME("unwrap"));
  Ref blob = bytes_of(der.data, der.size);
  PyObject* args[] = {blob.get(), password};
  PyObject* raw = PyObject_Vectorcall(unwrap.get(), args, 2, nullptr);
  if (!raw) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) py::raise();
    value_error_from_current("private key: cannot decrypt it (wrong password, or an unsupported encryption)");
  }
  Ref result = Ref::steal(raw);
  PyObject *oid, *key, *params;
  // The result must be a tuple of a str OID and two further objects; anything else is a
  // SystemError, not a key error.
  if (!PyTuple_Check(raw) || !PyArg_ParseTuple(raw, "UOO", &oid, &key, &params))
    py::raise(PyExc_SystemError, "unexpected result from Cryptodome.IO.PKCS8.unwrap");
  const char* algorithm = PyUnicode_AsUTF8(oid);
  if (!algorithm) py::raise();
  const uint8_t *key_data, *params_data = nullptr;
  size_t key_len, params_len = 0;
  // key must give bytes data; params may be None, which leaves params_data null and params_len 0.
  if (!py::bytes_data(key, &key_data, &key_len) ||
      (params != Py_None && !py::bytes_data(params, &params_data, &params_len)))
    py::raise(PyExc_SystemError, "unexpected result from Cryptodome.IO.PKCS8.unwrap");
  // Returns an error text, or null once d holds the checked scalar.
  return core::read_unwrapped_key(algorithm, params_data, params_len, key_data, key_len, d);
}

PyObject* load_private_key(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded_result([&]() -> Ref {
    static const char* kw[] = {"data", "password", nullptr};
    PyObject *data, *password = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:load_private_key", const_cast<char**>(kw), &data, &password))
      py::raise();
    // The password is validated before the key is parsed, so a bad password type fails the same
    // way for every input.
    if (password != Py_None && (PyUnicode_Check(password) || !PyObject_CheckBuffer(password)))
      py::raise(PyExc_TypeError, "password must be bytes-like or None");
    Input in(data, "private key", true);
    KeyDer der;
    uint8_t d[kW];
    // d is cleared on every exit, including raised exceptions.
    crypto::WipeOnExit wipe_d{d};
    bool encrypted = false;
    const char* error = nullptr;
    native([&] {
      unarmour(in, kPrivateLabels, der);
      // For an encrypted PKCS #8, read_private_key sets encrypted instead of failing; the armour
      // error is checked first, so a parse error never hides it.
      if (!der.error) error = core::read_private_key(der.data, der.size, d, encrypted);
    });
    if (der.error) armour_error("private key", der, "PRIVATE KEY, EC PRIVATE KEY, SM2 PRIVATE KEY or ENCRYPTED PRIVATE KEY");
    if (error) value_error("private key", error);
    // An encrypted key needs a password and goes through Cryptodome; an unencrypted key given a
    // password is a TypeError rather than a silently ignored argument.
    if (encrypted) {
      if (password == Py_None) py::raise(PyExc_TypeError, "the private key is encrypted: a password is needed");
      error = read_encrypted(der, password, d);
      if (error) value_error("private key", error);
    } else if (password != Py_None) {
      py::raise(PyExc_TypeError, "a password was given but the private key is not encrypted");
    }
    return py::hex_text(d, kW);
  });
}

PyObject* dump_private_key(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded_result([&]() -> Ref {
    static const char* kw[] = {"private_key", "encoding", "password", nullptr};
    PyObject *key, *encoding = nullptr, *password = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:dump_private_key", const_cast<char**>(kw), &key, &encoding,
                                     &password))
      py::raise();
    // A missing encoding means PEM; None is not accepted as a default and fails wants_pem's type
    // check.
    const bool pem_out = encoding ? wants_pem(encoding) : true;
    if (password != Py_None && (PyUnicode_Check(password) || !PyObject_CheckBuffer(password)))
      py::raise(PyExc_TypeError, "password must be bytes-like or None");
    uint8_t d[kW];
    crypto::WipeOnExit wipe_d{d};
    read_hex_text(key, "private key", d, 1);
    // The scalar is range-checked before any curve work, so an invalid key never reaches mul_base.
    if (!core::private_key_in_range(d)) value_error("private key", "out of range (0, or n-1 and above)");
    uint8_t der[core::kPkcs8Size];
    crypto::WipeOnExit wipe_der{der};
    native([&] {
      uint8_t point[2 * kW];
      // The public point derived from d is written into the PKCS #8 alongside it.
      core::mul_base(d, point);
      core::write_pkcs8(d, point, der);
    });
    Ref encrypted;
    const uint8_t* out = der;
    size_t out_len = sizeof der;
    if (password != Py_None) {
      // Cryptodome wraps the ECPrivateKey inside; AES-256-CBC under PBKDF2-HMAC-SHA256, which
      // OpenSSL reads.
      Ref module = pkcs8_module();
      Ref wrap = py::attr(module.get(), VORKA_NAME("wrap"));
      Ref asn1 = py::ok(PyImport_ImportModule("Cryptodome.Util.asn1"));
      Ref oid_class = py::attr(asn1.get(), VORKA_NAME("DerObjectId"));
      Ref curve_text = py::ok(PyUnicode_FromString("1.2.156.10197.1.301"));
      Ref curve = py::call(oid_class, {curve_text.get()});
      // The ECPrivateKey is the last kEcPrivateKeySize bytes of the PKCS #8. It is wrapped with
      // the EC public-key algorithm OID and the SM2 curve OID as key parameters.
      Ref inner = bytes_of(der + sizeof der - core::kEcPrivateKeySize, core::kEcPrivateKeySize);
      Ref algorithm = py::ok(PyUnicode_FromString("1.2.840.10045.2.1"));
      Ref protection = py::ok(PyUnicode_FromString("PBKDF2WithHMAC-SHA256AndAES256-CBC"));
      Ref call_args = py::ok(PyTuple_Pack(2, inner.get(), algorithm.get()));
      Ref call_kwargs = py::ok(Py_BuildValue("{sOsOsO}", "passphrase", password, "protection", protection.get(),
                                             "key_params", curve.get()));
      encrypted = py::ok(PyObject_Call(wrap.get(), call_args.get(), call_kwargs.get()));
      // wrap must return bytes; out then points into encrypted, which the Ref keeps alive until
      // the result is copied.
      if (!py::bytes_data(encrypted.get(), &out, &out_len))
        py::raise(PyExc_SystemError, "unexpected result from Cryptodome.IO.PKCS8.wrap");
    }
    if (!pem_out) return bytes_of(out, out_len);
    // The label follows from whether encryption happened; the PEM text is wiped after it is copied
    // into the result.
    std::string text = pem::write(encrypted ? "ENCRYPTED PRIVATE KEY" : "PRIVATE KEY", out, out_len);
    crypto::WipeOnExit wipe_text{text.data(), text.size()};
    return bytes_of(text.data(), text.size());
  });
}

// ---- public keys -----------------------------------------------------------------------------

PyObject* load_public_key(PyObject*, PyObject* data) {
  return py::guarded_result([&]() -> Ref {
    Input in(data, "public key", true);
    KeyDer der;
    uint8_t point[2 * kW];
    const char* error = nullptr;
    native([&] {
      unarmour(in, kPublicLabels, der);
      // Same shape as load_private_key, with no password step; read_public_key returns an error
      // text or fills point.
      if (!der.error) error = core::read_public_key(der.data, der.size, point);
    });
    if (der.error) armour_error("public key", der, "PUBLIC KEY or CERTIFICATE");
    if (error) value_error("public key", error);
    return py::hex_text(point, sizeof point);
  });
}

PyObject* dump_public_key(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded_result([&]() -> Ref {
    static const char* kw[] = {"public_key", "encoding", nullptr};
    PyObject *key, *encoding = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:dump_public_key", const_cast<char**>(kw), &key, &encoding))
      py::raise();
    const bool pem_out = encoding ? wants_pem(encoding) : true;
    uint8_t point[2 * kW];
    // The text is decoded and checked to be on the curve before anything is written; write_spki
    // runs with the GIL held.
    read_public_text(key, point);
    uint8_t der[core::kSpkiSize];
    core::write_spki(point, der);
    if (!pem_out) return bytes_of(der, sizeof der);
    const std::string text = pem::write("PUBLIC KEY", der, sizeof der);
    return bytes_of(text.data(), text.size());
  });
}

// ---- signatures ------------------------------------------------------------------------------

PyObject* signature_to_der(PyObject*, PyObject* signature) {
  return py::guarded_result([&]() -> Ref {
    uint8_t rs[2 * kW];
    read_hex_text(signature, "signature", rs, 2);
    // Both halves must lie in 1..n-1 before encoding, so a zero or oversized r or s never reaches
    // DER.
    if (!core::in_signature_range(rs) || !core::in_signature_range(rs + kW))
      value_error("signature", "r and s must lie in 1..n-1");
    uint8_t der[core::kSignatureDerMax];
    // encode_signature returns the number of bytes it wrote, at most kSignatureDerMax, and only
    // that prefix is copied out.
    return bytes_of(der, core::encode_signature(rs, rs + kW, der));
  });
}

PyObject* signature_from_der(PyObject*, PyObject* data) {
  return py::guarded_result([&]() -> Ref {
    Input in(data, "signature", false);
    uint8_t rs[2 * kW];
    // The same range check is applied after decoding, so DER that parses but holds r or s outside
    // 1..n-1 is refused.
    if (const char* error = core::decode_signature(in.data(), in.size(), rs, rs + kW)) value_error("signature", error);
    if (!core::in_signature_range(rs) || !core::in_signature_range(rs + kW))
      value_error("signature", "r and s must lie in 1..n-1");
    return py::hex_text(rs, sizeof rs);
  });
}

// ---- ciphertexts -----------------------------------------------------------------------------

using Convert = const char* (*)(const uint8_t*, size_t, core::RawLayout, std::vector<uint8_t>&);

Ref convert_ciphertext(PyObject* args, PyObject* kwargs, const char* format, Convert convert) {
  // The caller's format string names the function in argument errors; "$ip" makes mode and prefix
  // keyword-only, with prefix taken as a truth value.
  static const char* kw[] = {"data", "mode", "prefix", nullptr};
  PyObject* data;
  int mode = 0, prefix = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kw), &data, &mode, &prefix)) py::raise();
  if (mode != 0 && mode != 1) py::raise(PyExc_ValueError, "mode must be 0 (C1C2C3) or 1 (C1C3C2)");
  Input in(data, "ciphertext", false);
  std::vector<uint8_t> out;
  const char* error = nullptr;
  // mode 1 selects the C1C3C2 layout and a nonzero prefix adds the 04 byte to C1, as the RawLayout
  // fields are given.
  auto work = [&] { error = convert(in.data(), in.size(), {mode == 1, prefix != 0}, out); };
  // The GIL is released only when worth_releasing judges the input large enough at kCopySpeed;
  // small inputs are converted with it held.
  if (py::worth_releasing(in.size(), py::kCopySpeed))
    native(work);  // a long copy of a pinned buffer
  else
    work();
  // The error is checked after the work, so out is never returned when conversion failed.
  if (error) value_error("ciphertext", error);
  return bytes_of(out.data(), out.size());
}

PyObject* ciphertext_to_der(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded_result(
      [&] { return convert_ciphertext(args, kwargs, "O|$ip:ciphertext_to_der", core::ciphertext_to_der); });
}

PyObject* ciphertext_from_der(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded_result(
      [&] { return convert_ciphertext(args, kwargs, "O|$ip:ciphertext_from_der", core::ciphertext_from_der); });
}

// ---- the module ------------------------------------------------------------------------------

template <class F>
PyCFunction as_cfunction(F* fn) {
  // The keyword functions take three arguments. METH_KEYWORDS tells the interpreter to call them
  // that way, and converting through void(*)(void) avoids a direct cast between incompatible
  // function types.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn));
}

// Each docstring begins "name(signature)\n--\n\n", the form from which the interpreter derives
// __text_signature__. The table has no sentinel entry because startup iterates it by its array
// size.
PyMethodDef kFunctions[] = {
    {"load_private_key", as_cfunction(load_private_key), METH_VARARGS | METH_KEYWORDS,
     "load_private_key(data, password=None)\n--\n\n"
     "The 64-hex-digit private key of a PEM (str or bytes) or DER (bytes) PKCS #8 PRIVATE KEY, SEC 1\n"
     "EC PRIVATE KEY, or ENCRYPTED PRIVATE KEY (with password, bytes) holding an SM2 key."},
    {"dump_private_key", as_cfunction(dump_private_key), METH_VARARGS | METH_KEYWORDS,
     "dump_private_key(private_key, encoding='PEM', password=None)\n--\n\n"
     "PKCS #8 of a 64-hex-digit private key (with its public key), as PEM or DER bytes; encrypted\n"
     "(PBKDF2-HMAC-SHA256, AES-256-CBC) when a password is given."},
    {"load_public_key", load_public_key, METH_O,
     "load_public_key(data, /)\n--\n\n"
     "The 128-hex-digit public key (x||y) of a PEM or DER SubjectPublicKeyInfo or X.509 certificate\n"
     "(the certificate is not verified)."},
    {"dump_public_key", as_cfunction(dump_public_key), METH_VARARGS | METH_KEYWORDS,
     "dump_public_key(public_key, encoding='PEM')\n--\n\n"
     "SubjectPublicKeyInfo of a 128-hex-digit public key (or 130 with the 04 prefix), as PEM or DER."},
    {"signature_to_der", signature_to_der, METH_O,
     "signature_to_der(signature, /)\n--\n\n"
     "The DER of a 128-hex-digit signature r||s."},
    {"signature_from_der", signature_from_der, METH_O,
     "signature_from_der(data, /)\n--\n\n"
     "The 128-hex-digit signature r||s of a DER signature."},
    {"ciphertext_to_der", as_cfunction(ciphertext_to_der), METH_VARARGS | METH_KEYWORDS,
     "ciphertext_to_der(data, *, mode=0, prefix=False)\n--\n\n"
     "The DER of a raw ciphertext: C1C2C3 (mode=0) or C1C3C2 (mode=1), C1 with the 04 prefix when\n"
     "prefix is true."},
    {"ciphertext_from_der", as_cfunction(ciphertext_from_der), METH_VARARGS | METH_KEYWORDS,
     "ciphertext_from_der(data, *, mode=0, prefix=False)\n--\n\n"
     "The raw ciphertext of a DER one, in the layout mode and prefix select."},
};

}  // namespace

void startup_bytes_sm2(PyObject* ns) {
  refuse_unrunnable_sm2_paths();
  // Each function is defined in ns with Py_None as its bound self.
  for (PyMethodDef& def : kFunctions) py::define_builtin(ns, def, Py_None);
}

}  // namespace vorka::modules
