// vorka.sm3: SM3 with hashlib's conventions (new/update/digest/copy), HMAC, and the key-derivation
// function on bytes. Bytes and buffers in, bytes out; a module of the bytes API beside the core
// modules, sharing their native core and changing nothing in them.
#include "crypto/common.h"
#include "crypto/sm3/sm3.h"
#include "modules/modules.h"
#include "python/convert.h"
#include "python/fast_args.h"
#include "python/gil.h"
#include "python/native_type.h"

#if PY_VERSION_HEX < 0x030D0000
#include <pythread.h>
#endif

namespace vorka::modules {
namespace {

namespace core = vorka::sm3;
using py::ok;
using py::raise;
using py::Ref;

// Long updates run without the GIL, as hashlib's do (py::worth_releasing: about 2 KB). Measured on
// one thread: releasing and taking back the GIL, with the object's lock, costs about 60 ns, what
// 25 bytes of hashing cost, so from 2 KB it adds under 2% to an update (and lets other threads run).
inline bool worth_releasing(size_t bytes) { return py::worth_releasing(bytes, py::kSm3Speed); }

// ---- arguments ---------------------------------------------------------------------------------

// The bytes of a buffer argument, read in place (see py::BufferView), with hashlib's errors: text
// must be encoded first, and the buffer must be one-dimensional.
class Data : public py::BufferView {
 public:
  explicit Data(PyObject* obj) {
    if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Strings must be encoded before hashing");
    if (!PyObject_CheckBuffer(obj)) raise(PyExc_TypeError, "object supporting the buffer API required");
    open(obj);
    if (ndim() > 1) raise(PyExc_BufferError, "Buffer must be single dimension");
  }
};

// Runs `fn` without the GIL when `bytes` of hashing make that worth it. For work on memory no
// other thread's Python code can move or free (a held buffer view, an object not yet shared).
template <class Fn>
void run_hashing(size_t bytes, Fn&& fn) {
  py::run_bulk(bytes, py::kSm3Speed, fn);
}

// ---- the hash object ---------------------------------------------------------------------------

// Guards one hash object's state between threads, as hashlib's objects do. While the GIL is held
// throughout, the GIL alone guards the state; an update long enough to run without the GIL holds
// this lock over the state meanwhile, and every other use of the state takes it too. Waiting for
// it always happens with the GIL released, so a thread hashing without the GIL can take the GIL
// back and finish.
class StateLock {
 public:
#if PY_VERSION_HEX >= 0x030D0000
  // A PyMutex is one byte, needs no set-up, and waits with the thread detached.
  bool prepare_unlocked_use() { return true; }
  void acquire() { PyMutex_Lock(&mutex_); }
  void release() { PyMutex_Unlock(&mutex_); }
  void destroy() {}

 private:
  PyMutex mutex_{};
#else
  // Made at the first update that releases the GIL, as hashlib makes its lock: until then no
  // thread can be using the state without the GIL, and most objects never need one. False when
  // it cannot be made (the update then keeps the GIL).
  bool prepare_unlocked_use() {
    if (!lock_) lock_ = PyThread_allocate_lock();
    return lock_ != nullptr;
  }
  void acquire() {
    if (!lock_ || PyThread_acquire_lock(lock_, NOWAIT_LOCK)) return;
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(lock_, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
  void release() {
    if (lock_) PyThread_release_lock(lock_);
  }
  void destroy() {
    if (lock_) PyThread_free_lock(lock_);
  }

 private:
  PyThread_type_lock lock_ = nullptr;
#endif
};

struct HashObject {
  PyObject_HEAD
  StateLock lock;
  core::Hasher hasher;
};

// The state under the object's lock for the scope, the GIL held.
class Locked {
 public:
  explicit Locked(HashObject* self) : self_(self) { self_->lock.acquire(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() { self_->lock.release(); }

 private:
  HashObject* self_;
};

HashObject* self_of(PyObject* self) { return reinterpret_cast<HashObject*>(self); }

Ref new_hash_object(PyObject* type) {
  HashObject* obj = PyObject_New(HashObject, reinterpret_cast<PyTypeObject*>(type));
  if (!obj) raise();
  new (&obj->lock) StateLock();
  new (&obj->hasher) core::Hasher();
  return Ref::steal(reinterpret_cast<PyObject*>(obj));
}

void feed(HashObject* self, const Data& data) {
  // Without a lock to hold meanwhile, a long update keeps the GIL.
  const bool release_gil = worth_releasing(data.size()) && self->lock.prepare_unlocked_use();
  const Locked locked(self);
  if (release_gil)
    py::without_gil([&] { self->hasher.update(data.data(), data.size()); });
  else
    self->hasher.update(data.data(), data.size());
}

void hash_dealloc(PyObject* self) {
  HashObject* h = self_of(self);
  PyTypeObject* type = Py_TYPE(self);
  h->lock.destroy();
  // The state may come from a key (HMAC runs its key's pads through these objects).
  crypto::wipe_object(h->hasher);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* hash_update(PyObject* self, PyObject* arg) {
  return py::guarded_result([&] {
    const Data data(arg);
    feed(self_of(self), data);
    return py::none();
  });
}

void digest_of(HashObject* self, uint8_t out[core::kDigestSize]) {
  Locked locked(self);
  self->hasher.digest(out);
}

PyObject* hash_digest(PyObject* self, PyObject*) {
  return py::guarded_result([&] {
    uint8_t d[core::kDigestSize];
    digest_of(self_of(self), d);
    return ok(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(d), sizeof d));
  });
}

PyObject* hash_hexdigest(PyObject* self, PyObject*) {
  return py::guarded_result([&] {
    uint8_t d[core::kDigestSize];
    digest_of(self_of(self), d);
    return py::hex_text(d, sizeof d);
  });
}

PyObject* hash_copy(PyObject* self, PyObject*) {
  return py::guarded_result([&] {
    Ref copy = new_hash_object(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    Locked locked(self_of(self));
    self_of(copy.get())->hasher = self_of(self)->hasher;
    return copy;
  });
}

PyObject* get_name(PyObject*, void*) { return PyUnicode_FromStringAndSize("sm3", 3); }
PyObject* get_digest_size(PyObject*, void*) { return PyLong_FromSize_t(core::kDigestSize); }
PyObject* get_block_size(PyObject*, void*) { return PyLong_FromSize_t(core::kBlockSize); }

PyMethodDef kHashMethods[] = {
    {"update", hash_update, METH_O,
     "update($self, data, /)\n--\n\nHashes the bytes of `data` (any C-contiguous buffer) after "
     "those given so far."},
    {"digest", hash_digest, METH_NOARGS,
     "digest($self, /)\n--\n\nThe 32-byte digest of the data so far. The object stays usable: "
     "further updates continue the same message."},
    {"hexdigest", hash_hexdigest, METH_NOARGS,
     "hexdigest($self, /)\n--\n\nThe digest as 64 lower-case hexadecimal digits."},
    {"copy", hash_copy, METH_NOARGS,
     "copy($self, /)\n--\n\nA new object with the same state, which goes on independently."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef kHashGetSet[] = {
    {"name", get_name, nullptr, "The hash's name, 'sm3'.", nullptr},
    {"digest_size", get_digest_size, nullptr, "Bytes in a digest: 32.", nullptr},
    {"block_size", get_block_size, nullptr, "Bytes in the hash's internal block: 64.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot kHashSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(hash_dealloc)},
    {Py_tp_methods, kHashMethods},
    {Py_tp_getset, kHashGetSet},
    {Py_tp_doc, const_cast<char*>(
                    "An SM3 hash in progress, with the interface of hashlib's hash objects. Made by "
                    "vorka.sm3.new(); one object may be shared between threads.")},
    {0, nullptr}};

PyType_Spec kHashSpec = {
    "vorka.sm3.SM3Hash", sizeof(HashObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, kHashSlots};

// ---- module functions --------------------------------------------------------------------------

const char* const kNewNames[] = {"data", "usedforsecurity"};
const py::Params kNewSig{"new", kNewNames, 2, 1, 0};

// A METH_METHOD function: the interpreter's SM3Hash type comes as its defining class, so new()
// is a plain function (no __self__) that still reaches its own interpreter's type.
PyObject* fn_new(PyObject*, PyTypeObject* cls, PyObject* const* args, size_t nargsf,
                 PyObject* kwnames) {
  PyObject* type = reinterpret_cast<PyObject*>(cls);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  return py::guarded_result([&] {
    PyObject* a[2];
    if (nargs == 1 && !kwnames)  // new(data): the common call, bound without the general path
      a[0] = args[0], a[1] = nullptr;
    else
      py::bind(kNewSig, args, nargs, kwnames, a);
    // Accepted for hashlib's sake; SM3 is fit for security uses either way.
    if (a[1]) ok(PyObject_IsTrue(a[1]));
    Ref obj = new_hash_object(type);
    if (a[0]) {
      const Data data(a[0]);
      // Not yet shared with any other thread: no lock needed, even without the GIL.
      run_hashing(data.size(), [&] { self_of(obj.get())->hasher.update(data.data(), data.size()); });
    }
    return obj;
  });
}

const char* const kDigestNames[] = {"data"};
const py::Params kDigestSig{"digest", kDigestNames, 1, 1, 1};

PyObject* fn_digest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guarded_result([&] {
    PyObject* a[1];
    py::bind(kDigestSig, args, nargs, kwnames, a);
    const Data data(a[0]);
    Ref out = ok(PyBytes_FromStringAndSize(nullptr, core::kDigestSize));
    auto* d = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get()));
    run_hashing(data.size(), [&] { core::hash(data.data(), data.size(), d); });
    return out;
  });
}

const char* const kHmacNames[] = {"key", "msg"};
const py::Params kHmacSig{"hmac_digest", kHmacNames, 2, 2, 2};

PyObject* fn_hmac_digest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guarded_result([&] {
    PyObject* a[2];
    py::bind(kHmacSig, args, nargs, kwnames, a);
    const Data key(a[0]);
    const Data msg(a[1]);
    Ref out = ok(PyBytes_FromStringAndSize(nullptr, core::kDigestSize));
    auto* mac = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get()));
    run_hashing(key.size() + msg.size(), [&] {
      core::hmac(key.data(), key.size(), msg.data(), msg.size(), mac);
    });
    return out;
  });
}

const char* const kKdfNames[] = {"z", "klen"};
const py::Params kKdfSig{"kdf", kKdfNames, 2, 2, 2};

// klen as a byte count the core accepts: an integer (anything with __index__), 0..kKdfMaxBytes.
size_t kdf_length(PyObject* klen) {
  Ref n = ok(PyNumber_Index(klen));
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) raise();
  if (overflow < 0 || (overflow == 0 && v < 0)) raise(PyExc_ValueError, "klen must not be negative");
  if (overflow > 0 || static_cast<unsigned long long>(v) > core::kKdfMaxBytes) {
    PyErr_Format(PyExc_ValueError,
                 "klen is larger than the 32-bit counter allows (at most %llu bytes)",
                 static_cast<unsigned long long>(core::kKdfMaxBytes));
    raise();
  }
  return static_cast<size_t>(v);
}

PyObject* fn_kdf(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guarded_result([&] {
    PyObject* a[2];
    py::bind(kKdfSig, args, nargs, kwnames, a);
    const Data z(a[0]);
    const size_t klen = kdf_length(a[1]);
    Ref out = ok(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(klen)));
    auto* key = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get()));
    // Each 32 bytes of output compress at least one block of 64.
    run_hashing(z.size() + 2 * klen, [&] { core::kdf(z.data(), z.size(), key, klen); });
    return out;
  });
}

PyMethodDef kNewDef = {
    "new", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn_new)),
    METH_METHOD | METH_FASTCALL | METH_KEYWORDS,
    "new(data=b'', *, usedforsecurity=True)\n--\n\n"
    "A new SM3Hash object, fed `data` (any C-contiguous buffer) if given. Works as a digest "
    "constructor for hmac and hashlib.file_digest. usedforsecurity is accepted as hashlib "
    "accepts it and changes nothing."};

PyMethodDef kDigestDef = {
    "digest", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn_digest)),
    METH_FASTCALL | METH_KEYWORDS,
    "digest(data)\n--\n\n"
    "The 32-byte SM3 digest of `data` in one call: new(data).digest() without the object."};

PyMethodDef kHmacDef = {
    "hmac_digest", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn_hmac_digest)),
    METH_FASTCALL | METH_KEYWORDS,
    "hmac_digest(key, msg)\n--\n\n"
    "HMAC-SM3 of `msg` under `key` (any lengths), 32 bytes: hmac.digest(key, msg, new) in one "
    "native call."};

PyMethodDef kKdfDef = {
    "kdf", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn_kdf)),
    METH_FASTCALL | METH_KEYWORDS,
    "kdf(z, klen)\n--\n\n"
    "The SM2 key-derivation function: the first `klen` bytes of SM3(z || ct) for the 32-bit "
    "big-endian counter ct = 1, 2, ... `klen` is a number of bytes, at most (2**32 - 1) * 32."};

constexpr const char kModuleDoc[] =
    "SM3 with hashlib's conventions: new() makes hash objects (update, digest, hexdigest, copy), "
    "usable as the digest constructor of hmac and hashlib.file_digest; digest() and hmac_digest() "
    "are one-shot helpers; kdf() is the SM2 key-derivation function. Bytes and buffers in, bytes "
    "out.";

}  // namespace

void startup_bytes_sm3(PyObject* ns) {
  refuse_unrunnable_sm3_path();
  Ref doc = ok(PyUnicode_FromString(kModuleDoc));
  ok(PyDict_SetItemString(ns, "__doc__", doc.get()));
  Ref type = py::make_type(kHashSpec);
  ok(PyDict_SetItemString(ns, "SM3Hash", type.get()));
  py::define_builtin_of_class(ns, kNewDef, type.get());
  py::define_builtin(ns, kDigestDef, nullptr);
  py::define_builtin(ns, kHmacDef, nullptr);
  py::define_builtin(ns, kKdfDef, nullptr);
}

}  // namespace vorka::modules
