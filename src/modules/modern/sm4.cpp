// vorka.sm4: SM4-GCM authenticated encryption on bytes.
// Bytes and buffers in, bytes out; a module of the bytes API beside the core modules, sharing
// their native core and changing nothing in them. The calling conventions are those of the
// `cryptography` package's AESGCM: ciphertext and tag as one bytes object, InvalidTag on any
// mismatch, associated data that may be None.
#include "modules/modules.h"

#include <cstring>

#include "crypto/common.h"
#include "crypto/sm4/gcm.h"
#include "crypto/random.h"
#include "crypto/sm4/sm4.h"
#include "python/cpu_paths.h"
#include "python/fast_args.h"
#include "python/gil.h"
#include "python/interp.h"
#include "python/native_type.h"

namespace vorka::modules {
namespace {

using py::Ref;

constexpr const char* kInvalidTagKey = "vorka.sm4.InvalidTag";

using View = py::BufferView;

struct Gcm {
  PyObject_HEAD
  gcm::Key key;
};

void gcm_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  gcm::wipe_key(reinterpret_cast<Gcm*>(self)->key);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* gcm_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guarded_result([&] {
    static const char* names[] = {"key", nullptr};
    PyObject* key_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:SM4GCM", const_cast<char**>(names), &key_obj))
      py::raise();
    View key;
    key.open(key_obj);
    if (key.size() != 16) py::raise(PyExc_ValueError, "SM4GCM key must be 128 bits (16 bytes)");
    Ref self = py::ok(type->tp_alloc(type, 0));
    gcm::init_key(reinterpret_cast<Gcm*>(self.get())->key, key.data());
    return self;
  });
}

// The three arguments of encrypt/decrypt, by position or keyword, all required.
constexpr const char* kArgNames[3] = {"nonce", "data", "associated_data"};

void bind_args(const char* fname, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               PyObject* (&out)[3]) {
  py::bind(py::Params{fname, kArgNames, 3, 3, 3}, args, nargs, kwnames, out);
}

// The nonce and the associated data (None reads as empty), with GCM's limits on both.
struct Inputs {
  View nonce, data, aad;
  const uint8_t* aad_data = nullptr;
  size_t aad_size = 0;
};

void open_inputs(PyObject* const (&args)[3], Inputs& in) {
  in.nonce.open(args[0]);
  in.data.open(args[1]);
  if (args[2] != Py_None) {
    in.aad.open(args[2]);
    in.aad_data = in.aad.data();
    in.aad_size = in.aad.size();
  }
  if (in.nonce.size() == 0) py::raise(PyExc_ValueError, "nonce must not be empty");
  if (in.nonce.size() > gcm::kMaxHashed || in.aad_size > gcm::kMaxHashed)
    py::raise(PyExc_OverflowError, "nonce or associated data longer than GCM allows (2**61 - 1 bytes)");
}

// This interpreter's InvalidTag class.
Ref invalid_tag() {
  Ref key = py::ok(PyUnicode_FromString(kInvalidTagKey));
  Ref cls = py::interp_get(key.get());
  if (!cls) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "vorka.sm4 is not initialised");
    py::raise();
  }
  return cls;
}

// Raised without arguments, as cryptography's InvalidTag: there is nothing to tell. The class
// is looked up only here, on the way out of a failed call.
[[noreturn]] void raise_invalid_tag() {
  PyErr_SetNone(invalid_tag().get());
  py::raise();
}

[[noreturn]] void raise_data_too_long() {
  py::raise(PyExc_OverflowError, "data longer than GCM allows (2**36 - 32 bytes of plaintext)");
}

PyObject* gcm_encrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guarded_result([&] {
    PyObject* a[3];
    bind_args("encrypt", args, nargs, kwnames, a);
    Inputs in;
    open_inputs(a, in);
    const size_t len = in.data.size();
    if (len > gcm::kMaxData) raise_data_too_long();
    Ref out = py::ok(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(len + gcm::kTagSize)));
    auto* dst = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get()));
    const gcm::Key& key = reinterpret_cast<Gcm*>(self)->key;
    // The result is not shared yet and the inputs are held: both safe without the GIL.
    py::run_bulk(len + in.aad_size, py::kSm4ParallelSpeed, [&] {
      gcm::seal(key, in.nonce.data(), in.nonce.size(), in.aad_data, in.aad_size, in.data.data(),
                len, dst, dst + len);
    });
    return out;
  });
}

PyObject* gcm_decrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guarded_result([&] {
    PyObject* a[3];
    bind_args("decrypt", args, nargs, kwnames, a);
    Inputs in;
    open_inputs(a, in);
    if (in.data.size() < gcm::kTagSize) raise_invalid_tag();
    const size_t len = in.data.size() - gcm::kTagSize;
    if (len > gcm::kMaxData) raise_data_too_long();
    // The tag is read once, before the work: a buffer another thread changes cannot make the
    // check compare against bytes other than these.
    uint8_t tag[gcm::kTagSize];
    std::memcpy(tag, in.data.data() + len, gcm::kTagSize);
    // The plaintext goes into a bytes object no one else sees until the tag has matched.
    Ref out = py::ok(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(len)));
    auto* dst = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get()));
    const gcm::Key& key = reinterpret_cast<Gcm*>(self)->key;
    bool match = false;
    py::run_bulk(len + in.aad_size, py::kSm4ParallelSpeed, [&] {
      match = gcm::open(key, in.nonce.data(), in.nonce.size(), in.aad_data, in.aad_size,
                        in.data.data(), len, tag, dst);
    });
    if (!match) raise_invalid_tag();
    return out;
  });
}

PyObject* gcm_generate_key(PyObject*, PyObject*) {
  return py::guarded_result([&] {
    Ref out = py::ok(PyBytes_FromStringAndSize(nullptr, 16));
    if (!random::fill(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get())), 16))
      py::raise(PyExc_OSError, "the operating system's random source failed");
    return out;
  });
}

PyMethodDef gcm_methods[] = {
    {"encrypt", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gcm_encrypt)),
     METH_FASTCALL | METH_KEYWORDS,
     "encrypt($self, nonce, data, associated_data)\n--\n\n"
     "Enciphers and authenticates data; associated_data (or None) is authenticated only.\n"
     "Returns the ciphertext followed by the 16-byte tag. A nonce must never be reused with a key."},
    {"decrypt", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gcm_decrypt)),
     METH_FASTCALL | METH_KEYWORDS,
     "decrypt($self, nonce, data, associated_data)\n--\n\n"
     "Checks and deciphers data (ciphertext followed by the 16-byte tag). Raises InvalidTag,\n"
     "releasing nothing, when the data, the associated data, the nonce or the key do not match."},
    {"generate_key", gcm_generate_key, METH_NOARGS | METH_STATIC,
     "generate_key()\n--\n\nA new random 16-byte key from the operating system's source."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot gcm_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(gcm_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(gcm_dealloc)},
    {Py_tp_methods, gcm_methods},
    {Py_tp_doc, const_cast<char*>(
                    "SM4GCM(key)\n--\n\n"
                    "SM4 in Galois/Counter Mode with a 16-byte key (any bytes-like object).\n"
                    "Immutable; one instance may serve many threads.")},
    {0, nullptr},
};

PyType_Spec gcm_spec = {"vorka.sm4.SM4GCM", sizeof(Gcm), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, gcm_slots};

}  // namespace

void startup_bytes_sm4(PyObject* ns) {
  py::refuse_forced_path(sm4::forcing_variable(), "sm4", "SM4", sm4::refused_forced_path(),
                         sm4::runnable_paths);
  py::refuse_forced_path(ghash::forcing_variable(), "ghash", "GHASH", ghash::refused_forced_path(),
                         ghash::runnable_paths);
  Ref invalid = py::define_exception(ns, "vorka.sm4.InvalidTag", PyExc_Exception,
                                     "The tag did not match: the data, associated data, nonce or key is wrong.");
  Ref key = py::ok(PyUnicode_FromString(kInvalidTagKey));
  py::interp_set(key.get(), invalid.get());
  Ref type = py::make_type(gcm_spec);
  py::ok(PyDict_SetItemString(ns, "SM4GCM", type.get()));
}

}  // namespace vorka::modules
