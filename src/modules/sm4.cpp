// vorka.core.gmssl.sm4: the SM4 tables and constants and the class CryptSM4.
//
// CryptSM4 is an ordinary class (built with type()) whose methods are native functions. Each
// method takes its fast path only while everything it would reach through the object and the
// module -- one_round, _f, _round_key, the word helpers, the padding functions and the tables --
// is still the package's own; otherwise it performs the same steps through the interpreter, so a
// subclass or a rebinding that overrides one piece changes every operation that uses it.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "crypto/common.h"
#include "crypto/padding.h"
#include "crypto/sm4/sm4.h"
#include "modules/func.h"
#include "modules/modules.h"
#include "python/classes.h"
#include "python/convert.h"
#include "python/cpu_paths.h"
#include "python/gil.h"
#include "python/function.h"
#include "python/importer.h"
#include "python/interp.h"
#include "python/num.h"
#include "python/own.h"

namespace vorka::modules::sm4 {

using py::Function;
using py::Ref;
namespace core = vorka::sm4;
using vorka::crypto::WipeOnExit;
using vorka::padding::Scheme;

namespace {

using py::kInt63;
uint32_t kSboxWords[256];
uint32_t kFkWords[4];
uint32_t kCkWords[32];

extern const py::FunctionSpec kInit, kRoundKey, kF, kSetKey, kOneRound, kCryptEcb, kCryptCbc;

using py::Need;

// The byte substitution S reached through put_uint32_be, SM4_BOXES_TABLE, get_uint32_be, and
// the rotations through rotl: all as the module binds them.
bool sbox_is_own(Function& f) {
  return py::all_own(f, nullptr, VORKA_NEEDS_SITE,
                     {Need::global(VORKA_NAME_FN("put_uint32_be"), func::kPutUint32Be),
                      Need::global(VORKA_NAME_FN("get_uint32_be"), func::kGetUint32Be),
                      Need::global(VORKA_NAME_FN("rotl"), func::kRotl),
                      Need::table(VORKA_NAME_FN("SM4_BOXES_TABLE"), kSboxWords, 256)});
}

Ref sub_exact(Function& f, PyObject* a) {
  Ref bytes = VORKA_CALL_GLOBAL(f, "put_uint32_be", a);
  Ref table = VORKA_GLOBAL(f, "SM4_BOXES_TABLE");  // held: reading a byte can rebind it
  Ref b[4];
  for (int k = 0; k < 4; ++k) {
    Ref byte = py::at(bytes.get(), k);
    b[k] = py::item(table.get(), byte.get());
  }
  Ref lst = py::list_of({b[0].get(), b[1].get(), b[2].get(), b[3].get()});
  return VORKA_CALL_GLOBAL(f, "get_uint32_be", lst.get());
}

// b ^ rotl(b, r[0]) ^ rotl(b, r[1]) ^ ...
Ref linear_exact(Function& f, const Ref& b, std::initializer_list<int> rotations) {
  Ref acc = b;
  for (int r : rotations) {
    Ref n = py::integer(r);
    Ref rotated = VORKA_CALL_GLOBAL(f, "rotl", b.get(), n.get());
    acc = py::bit_xor(acc, rotated);
  }
  return acc;
}

// ---- the round keys set_key makes ----------------------------------------------------------

// Round keys are secrets, and an int's usual shape follows its value (one digit or two, a cached
// object below 257), so making or reading one the usual way branches on the key. The native
// set_key makes every round key in one shape (cpython::long_from_u32_fixed) and records the 32
// objects it wrote into an sk list, holding a reference to each: an item that is one of them --
// compared by address, which is not secret -- is read from both digits without a branch, and any
// other item is read by value, as it always was. The record belongs to the interpreter, like the
// objects.
class KeyRecord {
 public:
  using Keys = std::array<PyObject*, 32>;
  KeyRecord() = default;
  KeyRecord(const KeyRecord&) = delete;
  KeyRecord& operator=(const KeyRecord&) = delete;
  ~KeyRecord() {
    for (auto& [list, keys] : lists_) release(keys);
  }

  // The keys last recorded for `list`, in the order set_key made them, or null. The list is only
  // a key here: the record never reads it, so a dead list's entry can be found by a new list at
  // the same address, whose items then simply are not the recorded objects.
  const Keys* find(PyObject* list) const {
    auto it = lists_.find(list);
    return it == lists_.end() ? nullptr : &it->second;
  }

  // True when each of the list's first 32 items is a key recorded for it that nothing but the
  // list and the record references: no one else can reach those ints, so giving them new values
  // in place cannot be told from putting new ints there.
  bool only_list_holds_keys(PyObject* list) const {
    const Keys* keys = find(list);
    if (!keys) return false;
    PyObject** items = py::cpython::list_items(list);
    for (int i = 0; i < 32; ++i) {
      PyObject* item = items[i];
      if ((item != (*keys)[i] && item != (*keys)[31 - i]) || Py_REFCNT(item) != 2) return false;
    }
    return true;
  }

  // Records `keys` as those of `list` and releases the ones recorded for it before. Runs no
  // Python code (only ints are released). Without memory for the entry nothing is recorded, and
  // the list's items are read by value.
  void replace(PyObject* list, const Keys& keys) {
    Keys old{};
    try {
      if (lists_.size() >= sweep_at_) sweep();
      Keys& slot = lists_[list];
      old = slot;
      slot = keys;
    } catch (const std::bad_alloc&) {
      return;
    }
    for (PyObject* k : keys) Py_INCREF(k);
    release(old);
  }

 private:
  // A key that only the record still holds is cleared before it is freed (see
  // cpython::long_fixed_clear): the secret does not stay behind in freed memory.
  static void release(const Keys& keys) {
    for (PyObject* k : keys) {
      if (!k) continue;
      if (Py_REFCNT(k) == 1) py::cpython::long_fixed_clear(k);
      Py_DECREF(k);
    }
  }
  static bool held_elsewhere(const Keys& keys) {
    for (PyObject* k : keys)
      if (Py_REFCNT(k) > 1) return true;
    return false;
  }
  // Drops the entries of lists that are gone (no key is referenced outside the record). Run when
  // the record has doubled since the last sweep, so its cost is constant per set_key.
  void sweep() {
    for (auto it = lists_.begin(); it != lists_.end();) {
      if (held_elsewhere(it->second)) {
        ++it;
        continue;
      }
      release(it->second);
      it = lists_.erase(it);
    }
    sweep_at_ = std::max<size_t>(16, 2 * lists_.size());
  }

  std::unordered_map<PyObject*, Keys> lists_;
  size_t sweep_at_ = 16;
};

constexpr char kKeyRecordCapsule[] = "vorka.core.gmssl.sm4 round keys";
PyObject* key_record_name() { return VORKA_NAME("vorka.core.gmssl.sm4 round keys"); }

void free_key_record(PyObject* capsule) {
  delete static_cast<KeyRecord*>(PyCapsule_GetPointer(capsule, kKeyRecordCapsule));
}

// The running interpreter's record, kept alive by `holder`; null when it has none yet and `make`
// is false.
KeyRecord* key_record(Ref& holder, bool make) {
  holder = py::interp_get(key_record_name());
  if (holder) {
    auto* record = static_cast<KeyRecord*>(PyCapsule_GetPointer(holder.get(), kKeyRecordCapsule));
    if (!record) py::raise();
    return record;
  }
  if (!make) return nullptr;
  auto* record = new KeyRecord();
  holder = Ref::steal(PyCapsule_New(record, kKeyRecordCapsule, free_key_record));
  if (!holder) {
    delete record;
    py::raise();
  }
  py::interp_set(key_record_name(), holder.get());
  return record;
}

// ---- __init__, _round_key, _f --------------------------------------------------------------

Ref init_body(Function&, PyObject* const* a) {
  PyObject* self = a[0];
  Ref sk = py::ok(PyList_New(32));
  for (int i = 0; i < 32; ++i) PyList_SET_ITEM(sk.get(), i, Py_NewRef(py::small_int(0)));
  py::ok(PyObject_SetAttr(self, VORKA_NAME("sk"), sk.get()));
  py::ok(PyObject_SetAttr(self, VORKA_NAME("mode"), a[1]));
  py::ok(PyObject_SetAttr(self, VORKA_NAME("padding_mode"), a[2]));
  return py::none();
}

Ref round_key_body(Function& f, PyObject* const* a) {
  const long long ka = py::low32(a[1]);
  if (ka >= 0 && sbox_is_own(f)) return py::word(core::key_transform(static_cast<uint32_t>(ka)));
  return linear_exact(f, sub_exact(f, a[1]), {13, 23});
}

Ref f_body(Function& f, PyObject* const* a) {
  long long w[4];
  bool plain = sbox_is_own(f);
  for (int k = 0; k < 4 && plain; ++k) plain = (w[k] = py::low32(a[2 + k])) >= 0;
  const long long x0 = plain ? py::small_value(a[1], kInt63) : -1;
  if (plain && PyLong_CheckExact(a[1])) {
    const uint32_t t = core::round_transform(static_cast<uint32_t>(w[0] ^ w[1] ^ w[2] ^ w[3]));
    if (x0 >= 0) return py::word(static_cast<unsigned long long>(x0) ^ t);
    Ref tw = py::word(t);
    return py::bit_xor(a[1], tw);
  }
  // x0 ^ L(S(x1 ^ x2 ^ x3 ^ rk))
  Ref x = py::bit_xor(a[2], a[3]);
  x = py::bit_xor(x, a[4]);
  x = py::bit_xor(x, a[5]);
  Ref s = sub_exact(f, x.get());
  Ref l = linear_exact(f, s, {2, 10, 18, 24});
  return py::bit_xor(a[1], l);
}

// ---- set_key -------------------------------------------------------------------------------

bool key_schedule_is_own(Function& f, PyObject* self) {
  return py::all_own(f, self, VORKA_NEEDS_SITE,
                     {Need::global(VORKA_NAME_FN("bytes_to_list"), func::kBytesToList),
                      Need::global(VORKA_NAME_FN("xor"), func::kXor)}) &&
         sbox_is_own(f) &&
         py::all_own(f, self, VORKA_NEEDS_SITE,
                     {Need::table(VORKA_NAME_FN("SM4_FK"), kFkWords, 4),
                      Need::table(VORKA_NAME_FN("SM4_CK"), kCkWords, 32),
                      Need::method(VORKA_NAME("_round_key"), kRoundKey)});
}

Ref finish_set_key(Function& f, PyObject* self, PyObject* mode);

Ref set_key_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *key = a[1], *mode = a[2];
  py::ByteView kv;
  if (key_schedule_is_own(f, self) && kv.open(key) && kv.size() >= 16) {
    uint32_t rk[32];
    WipeOnExit wipe_rk{rk};
    core::expand_key(kv.data(), rk);
    Ref sk = py::attr(self, VORKA_NAME("sk"));
    const bool list = PyList_CheckExact(sk.get()) && PyList_GET_SIZE(sk.get()) >= 32;
    Ref holder;
    KeyRecord* record = list ? key_record(holder, true) : nullptr;  // before the writes: it cannot fail after them
    if (record && record->only_list_holds_keys(sk.get())) {
      // The list holds the keys an earlier set_key made and no one else holds them (the common
      // case: one object re-keyed at every call); they take the new values where they are.
      PyObject** items = py::cpython::list_items(sk.get());
      for (int i = 0; i < 32; ++i) py::cpython::long_fixed_set(items[i], rk[i]);
      return finish_set_key(f, self, mode);
    }
    // Every key is made before any is written, in the one shape the record can read back.
    Ref made[32];
    for (int i = 0; i < 32; ++i) made[i] = py::cpython::long_from_u32_fixed(rk[i]);
    if (record) {
      for (int i = 0; i < 32; ++i) py::ok(PyList_SetItem(sk.get(), i, Ref(made[i]).release()));
      // Recorded after the writes: releasing the old items can run code that keys this list
      // again, and the record must end up naming what this call wrote.
      KeyRecord::Keys keys;
      for (int i = 0; i < 32; ++i) keys[i] = made[i].get();
      record->replace(sk.get(), keys);
    } else {
      for (int i = 0; i < 32; ++i) py::set_item(sk.get(), i, made[i].get());
    }
  } else {
    Ref k = VORKA_CALL_GLOBAL(f, "bytes_to_list", key);
    Ref mk[4];
    for (int i = 0; i < 4; ++i) {  // get_uint32_be(k[4i:4i+4])
      Ref get = VORKA_GLOBAL(f, "get_uint32_be");
      Ref lo = py::integer(4 * i);
      Ref hi = py::integer(4 * i + 4);
      Ref part = py::slice(k.get(), lo.get(), hi.get());
      mk[i] = py::call(get, {part.get()});
    }
    Ref mklist = py::list_of({mk[0].get(), mk[1].get(), mk[2].get(), mk[3].get()});
    // xor(mk, SM4_FK[0:4])
    Ref xor_fn = VORKA_GLOBAL(f, "xor");
    Ref fk_table = VORKA_GLOBAL(f, "SM4_FK");
    Ref zero = py::integer(0);
    Ref four = py::integer(4);
    Ref fk = py::slice(fk_table.get(), zero.get(), four.get());
    Ref k0 = py::call(xor_fn, {mklist.get(), fk.get()});
    std::vector<Ref> kk(36);
    for (int i = 0; i < 4; ++i) kk[i] = py::at(k0.get(), i);
    for (int i = 0; i < 32; ++i) {
      // k[i + 4] = k[i] ^ self._round_key(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ SM4_CK[i]), in
      // Python's order: the method is looked up before its argument is computed, and SM4_CK[i]
      // is read after the two xors to its left.
      Ref round_key = py::attr(self, VORKA_NAME("_round_key"));
      Ref arg = py::bit_xor(kk[i + 1], kk[i + 2]);
      arg = py::bit_xor(arg, kk[i + 3]);
      Ref ck_table = VORKA_GLOBAL(f, "SM4_CK");
      Ref ck = py::at(ck_table.get(), i);
      arg = py::bit_xor(arg, ck);
      Ref t = py::call(round_key, {arg.get()});
      kk[i + 4] = py::bit_xor(kk[i], t);
      Ref sk = py::attr(self, VORKA_NAME("sk"));
      py::set_item(sk.get(), i, kk[i + 4].get());
    }
  }
  return finish_set_key(f, self, mode);
}

// The end of set_key, after the round keys: self.mode = mode, and the keys reversed for
// deciphering.
Ref finish_set_key(Function& f, PyObject* self, PyObject* mode) {
  py::ok(PyObject_SetAttr(self, VORKA_NAME("mode"), mode));
  Ref decrypt = VORKA_GLOBAL(f, "SM4_DECRYPT");
  if (py::compare(mode, decrypt.get(), Py_EQ)) {
    for (int idx = 0; idx < 16; ++idx) {
      Ref sk = py::attr(self, VORKA_NAME("sk"));
      Ref lo = py::at(sk.get(), idx);
      Ref hi = py::at(sk.get(), 31 - idx);
      py::set_item(sk.get(), idx, hi.get());
      py::set_item(sk.get(), 31 - idx, lo.get());
    }
  }
  return py::none();
}

// ---- one_round -----------------------------------------------------------------------------

// Round keys as native words: only the low 32 bits of a key reach the output. The keys the
// native set_key made for this list are read without a branch on their values (see KeyRecord);
// decryption holds the same objects in reverse order.
bool native_round_keys(PyObject* sk, uint32_t rk[32]) {
  if (!(PyList_CheckExact(sk) || PyTuple_CheckExact(sk)) || PySequence_Fast_GET_SIZE(sk) < 32) return false;
  Ref holder;
  const KeyRecord* record = key_record(holder, false);
  const KeyRecord::Keys* made = record ? record->find(sk) : nullptr;
  for (int i = 0; i < 32; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(sk, i);
    if (made && (item == (*made)[i] || item == (*made)[31 - i])) {
      rk[i] = py::cpython::long_fixed_value(item);
      continue;
    }
    const long long v = py::low32(item);
    if (v < 0) return false;
    rk[i] = static_cast<uint32_t>(v);
  }
  return true;
}

// The first 16 values of a block. Values wider than a byte are allowed: each input word is the
// OR of the shifted values, and only its low 32 bits reach the output.
bool native_block(PyObject* in, uint8_t block[16]) {
  if (py::is_bytes_like(in)) return py::bytes_prefix(in, block, 16);
  if (!PyList_CheckExact(in) || PyList_GET_SIZE(in) < 16) return false;
  for (int w = 0; w < 4; ++w) {
    uint32_t x = 0;
    for (int k = 0; k < 4; ++k) {
      const long long v = py::low32(PyList_GET_ITEM(in, 4 * w + k));
      if (v < 0) return false;
      x |= static_cast<uint32_t>(static_cast<uint64_t>(v) << (8 * (3 - k)));
    }
    for (int k = 0; k < 4; ++k) block[4 * w + k] = static_cast<uint8_t>(x >> (8 * (3 - k)));
  }
  return true;
}

bool one_round_is_own(Function& f, PyObject* self) {
  return sbox_is_own(f) && py::need_holds(f, self, Need::method(VORKA_NAME("_f"), kF));
}

Ref one_round_exact(Function& f, PyObject* self, PyObject* sk, PyObject* in) {
  std::vector<Ref> x(36);
  for (int i = 0; i < 4; ++i) {  // get_uint32_be(in_put[4i:4i+4])
    Ref get = VORKA_GLOBAL(f, "get_uint32_be");
    Ref lo = py::integer(4 * i);
    Ref hi = py::integer(4 * i + 4);
    Ref part = py::slice(in, lo.get(), hi.get());
    x[i] = py::call(get, {part.get()});
  }
  for (int i = 0; i < 32; ++i) {  // self._f(x[i], ..., x[i + 3], sk[i]): the method first
    Ref round = py::attr(self, VORKA_NAME("_f"));
    Ref rk = py::at(sk, i);
    x[i + 4] = py::call(round, {x[i].get(), x[i + 1].get(), x[i + 2].get(), x[i + 3].get(), rk.get()});
  }
  Ref out = py::ok(PyList_New(0));
  for (int i = 35; i >= 32; --i) {
    Ref part = VORKA_CALL_GLOBAL(f, "put_uint32_be", x[i].get());
    out = py::ok(PyNumber_InPlaceAdd(out.get(), part.get()));
  }
  return out;
}

Ref one_round_body(Function& f, PyObject* const* a) {
  uint32_t rk[32];
  uint8_t block[16];
  WipeOnExit wipe_rk{rk}, wipe_block{block};
  if (one_round_is_own(f, a[0]) && native_block(a[2], block) && native_round_keys(a[1], rk)) {
    core::crypt_block(rk, block, block);
    return py::byte_list(block, 16);
  }
  return one_round_exact(f, a[0], a[1], a[2]);
}

// ---- modes ---------------------------------------------------------------------------------

// What the modes need from the object and the module to run natively.
struct ModeSetup {
  uint32_t rk[32];
  bool encrypt;  // mode == SM4_ENCRYPT
  bool decrypt;  // mode == SM4_DECRYPT
  Scheme scheme;
  ~ModeSetup() { vorka::crypto::wipe(rk, sizeof rk); }
};

bool exact_int_equal(PyObject* a, PyObject* b) {  // both are exact ints: no user code runs
  return PyObject_RichCompareBool(a, b, Py_EQ) == 1;
}

bool mode_setup(Function& f, PyObject* self, bool cbc, ModeSetup& m) {
  if (!(py::need_holds(f, self, Need::method(VORKA_NAME("one_round"), kOneRound)) &&
        one_round_is_own(f, self) &&
        py::all_own(f, self, VORKA_NEEDS_SITE,
                    {Need::global(VORKA_NAME_FN("bytes_to_list"), func::kBytesToList),
                     Need::global(VORKA_NAME_FN("list_to_bytes"), func::kListToBytes),
                     Need::global(VORKA_NAME_FN("zero_padding"), func::kZeroPadding),
                     Need::global(VORKA_NAME_FN("zero_unpadding"), func::kZeroUnpadding),
                     Need::global(VORKA_NAME_FN("pkcs7_padding"), func::kPkcs7Padding),
                     Need::global(VORKA_NAME_FN("pkcs7_unpadding"), func::kPkcs7Unpadding),
                     Need::global(VORKA_NAME_FN("iso9797m2_padding"), func::kIso9797m2Padding),
                     Need::global(VORKA_NAME_FN("iso9797m2_unpadding"), func::kIso9797m2Unpadding),
                     Need::global(VORKA_NAME_FN("pboc_padding"), func::kPbocPadding),
                     Need::global(VORKA_NAME_FN("pboc_unpadding"), func::kPbocUnpadding)}) &&
        (!cbc || py::all_own(f, self, VORKA_NEEDS_SITE, {Need::global(VORKA_NAME_FN("xor"), func::kXor)}))))
    return false;
  // The constants are held (not borrowed): reading the attributes below can run Python code
  // that rebinds them.
  Ref consts[6];
  py::module_values(f, VORKA_NEEDS_SITE,
                    {VORKA_NAME_FN("SM4_ENCRYPT"), VORKA_NAME_FN("SM4_DECRYPT"), VORKA_NAME_FN("ZERO"),
                     VORKA_NAME_FN("ISO9797M2"), VORKA_NAME_FN("PKCS7"), VORKA_NAME_FN("PBOC")},
                    consts);
  for (const Ref& c : consts)
    if (!c || !PyLong_CheckExact(c.get())) return false;
  Ref mode = Ref::steal(PyObject_GetAttr(self, VORKA_NAME("mode")));
  Ref pm = Ref::steal(PyObject_GetAttr(self, VORKA_NAME("padding_mode")));
  Ref sk = Ref::steal(PyObject_GetAttr(self, VORKA_NAME("sk")));
  if (!mode || !pm || !sk) {
    PyErr_Clear();
    return false;
  }
  if (!PyLong_CheckExact(mode.get()) || !PyLong_CheckExact(pm.get()) || !native_round_keys(sk.get(), m.rk))
    return false;
  m.encrypt = exact_int_equal(mode.get(), consts[0].get());
  m.decrypt = exact_int_equal(mode.get(), consts[1].get());
  m.scheme = exact_int_equal(pm.get(), consts[2].get())   ? Scheme::Zero
             : exact_int_equal(pm.get(), consts[3].get()) ? Scheme::Iso9797M2
             : exact_int_equal(pm.get(), consts[4].get()) ? Scheme::Pkcs7
             : exact_int_equal(pm.get(), consts[5].get()) ? Scheme::Pboc
                                                    : Scheme::None;
  return true;
}

// The IndexError a short final slice raises inside one_round, worded for the sliced type.
[[noreturn]] void short_block(PyObject* sliced) {
  py::raise(PyExc_IndexError, PyBytes_Check(sliced)       ? "index out of range"
                              : PyByteArray_Check(sliced) ? "bytearray index out of range"
                                                          : "list index out of range");
}

[[noreturn]] void unpad_failed(vorka::padding::Unpad u) {
  using vorka::padding::Unpad;
  if (u == Unpad::TooShort) py::raise(PyExc_Exception, "Data length error!");
  py::raise(PyExc_IndexError, u == Unpad::NoMarker ? "pop from empty list" : "list index out of range");
}

// Input plus padding, as full blocks read in place and a short padded tail.
struct PaddedInput {
  const uint8_t* head;
  size_t head_blocks;
  uint8_t tail[32];
  size_t tail_blocks;
  size_t total;
  ~PaddedInput() { vorka::crypto::wipe(tail, sizeof tail); }
};

// False when the total is not whole blocks.
bool pad_input(const py::ByteView& in, Scheme scheme, bool pad, PaddedInput& p) {
  const size_t len = in.size();
  const size_t padlen = pad ? vorka::padding::pad_length(scheme, len) : 0;
  p.total = len + padlen;
  if (p.total % 16) return false;
  p.head = in.data();
  p.head_blocks = len / 16;
  const size_t rest = len % 16;
  if (rest) std::memcpy(p.tail, in.data() + p.head_blocks * 16, rest);
  vorka::padding::write_padding(scheme, padlen, p.tail + rest);
  p.tail_blocks = (rest + padlen) / 16;
  return true;
}

Ref finish(Ref out, bool unpad, Scheme scheme) {
  if (!unpad) return out;
  const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(out.get()));
  size_t keep;
  auto u = vorka::padding::unpad_length(scheme, data, static_cast<size_t>(PyBytes_GET_SIZE(out.get())), &keep);
  if (u != vorka::padding::Unpad::Ok) unpad_failed(u);
  if (keep != static_cast<size_t>(PyBytes_GET_SIZE(out.get()))) {
    py::cpython::bytes_resize(out, static_cast<Py_ssize_t>(keep));
  }
  return out;
}

Ref new_bytes(size_t n) { return py::ok(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n))); }
uint8_t* bytes_data(const Ref& b) { return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(b.get())); }

// Padding on entry and removal on exit, through the module's functions as bound.
Ref pad_exact(Function& f, PyObject* self, Ref data) {
  Ref pm = py::attr(self, VORKA_NAME("padding_mode"));
  // pad(bytes_to_list(data)): the padding function is looked up before its argument is made.
  auto pad_list = [&](const char* pad) {
    Ref name = py::ok(PyUnicode_InternFromString(pad));
    Ref fn = py::global(f, name.get());
    Ref list = VORKA_CALL_GLOBAL(f, "bytes_to_list", data.get());
    return py::call(fn, {list.get()});
  };
  if (py::compare(pm.get(), VORKA_GLOBAL(f, "ZERO").get(), Py_EQ)) return pad_list("zero_padding");
  if (py::compare(pm.get(), VORKA_GLOBAL(f, "ISO9797M2").get(), Py_EQ)) return VORKA_CALL_GLOBAL(f, "iso9797m2_padding", data.get());
  if (py::compare(pm.get(), VORKA_GLOBAL(f, "PKCS7").get(), Py_EQ)) return pad_list("pkcs7_padding");
  if (py::compare(pm.get(), VORKA_GLOBAL(f, "PBOC").get(), Py_EQ)) return VORKA_CALL_GLOBAL(f, "pboc_padding", data.get());
  return data;
}

Ref unpad_exact(Function& f, PyObject* self, Ref out) {
  Ref pm = py::attr(self, VORKA_NAME("padding_mode"));
  const char* fn = py::compare(pm.get(), VORKA_GLOBAL(f, "ZERO").get(), Py_EQ)        ? "zero_unpadding"
                   : py::compare(pm.get(), VORKA_GLOBAL(f, "ISO9797M2").get(), Py_EQ) ? "iso9797m2_unpadding"
                   : py::compare(pm.get(), VORKA_GLOBAL(f, "PKCS7").get(), Py_EQ)     ? "pkcs7_unpadding"
                   : py::compare(pm.get(), VORKA_GLOBAL(f, "PBOC").get(), Py_EQ)      ? "pboc_unpadding"
                                                                  : nullptr;
  if (fn) {
    Ref name = py::ok(PyUnicode_InternFromString(fn));
    out = py::call(py::global(f, name.get()), {out.get()});
  }
  return VORKA_CALL_GLOBAL(f, "list_to_bytes", out.get());
}

// self.mode == <constant>, read in Python's order: the attribute, then the module's constant.
bool mode_is(Function& f, PyObject* self, PyObject* constant) {
  Ref mode = py::attr(self, VORKA_NAME("mode"));
  Ref value = py::global(f, constant);
  return py::compare(mode.get(), value.get(), Py_EQ);
}

Ref one_round_via_object(PyObject* self, PyObject* block) {
  Ref sk = py::attr(self, VORKA_NAME("sk"));
  return py::call_method(self, VORKA_NAME("one_round"), {sk.get(), block});
}

Ref span(PyObject* data, Py_ssize_t lo, Py_ssize_t hi) {
  Ref a = py::integer(lo);
  Ref b = py::integer(hi);
  return py::slice(data, a.get(), b.get());
}

Ref ecb_exact(Function& f, PyObject* self, PyObject* input) {
  Ref data = Ref::borrow(input);
  if (mode_is(f, self, VORKA_NAME("SM4_ENCRYPT"))) data = pad_exact(f, self, data);
  Ref out = py::ok(PyList_New(0));
  Py_ssize_t length = py::length(data.get());
  for (Py_ssize_t i = 0; length > 0; i += 16, length -= 16) {
    Ref block = span(data.get(), i, i + 16);
    Ref r = one_round_via_object(self, block.get());
    out = py::ok(PyNumber_InPlaceAdd(out.get(), r.get()));
  }
  if (mode_is(f, self, VORKA_NAME("SM4_DECRYPT"))) return unpad_exact(f, self, out);
  return VORKA_CALL_GLOBAL(f, "list_to_bytes", out.get());
}

Ref crypt_ecb_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *input = a[1];
  ModeSetup m;
  py::ByteView in;
  // Lists cannot take the 0x80-marker paddings (those read bytes through hex()): the exact
  // path raises what the interpreter raises.
  if (!mode_setup(f, self, false, m) || !in.open(input) ||
      (m.encrypt && PyList_CheckExact(input) &&
       (m.scheme == Scheme::Iso9797M2 || m.scheme == Scheme::Pboc)))
    return ecb_exact(f, self, input);
  PaddedInput p;
  if (!pad_input(in, m.scheme, m.encrypt, p)) {
    // Only unpadded input can end in a short block; after zero/PKCS #7 padding it is a list.
    short_block(input);
  }
  Ref out = new_bytes(p.total);
  uint8_t* dst = bytes_data(out);
  py::run_bulk(p.total, py::kSm4ParallelSpeed, [&] {
    core::crypt_ecb(m.rk, p.head, dst, p.head_blocks);
    core::crypt_ecb(m.rk, p.tail, dst + p.head_blocks * 16, p.tail_blocks);
  });
  return finish(std::move(out), m.decrypt, m.scheme);
}

Ref cbc_exact(Function& f, PyObject* self, PyObject* iv, PyObject* input) {
  Ref chain = VORKA_CALL_GLOBAL(f, "bytes_to_list", iv);
  Ref out = py::ok(PyList_New(0));
  if (mode_is(f, self, VORKA_NAME("SM4_ENCRYPT"))) {
    Ref data = pad_exact(f, self, Ref::borrow(input));
    Py_ssize_t length = py::length(data.get());
    for (Py_ssize_t i = 0; length > 0; i += 16, length -= 16) {
      Ref xor_fn = VORKA_GLOBAL(f, "xor");
      Ref part = span(data.get(), i, i + 16);
      Ref head = span(chain.get(), 0, 16);
      Ref block = py::call(xor_fn, {part.get(), head.get()});
      Ref r = one_round_via_object(self, block.get());
      out = py::ok(PyNumber_InPlaceAdd(out.get(), r.get()));
      chain = span(out.get(), i, i + 16);
    }
    return VORKA_CALL_GLOBAL(f, "list_to_bytes", out.get());
  }
  Py_ssize_t length = py::length(input);
  for (Py_ssize_t i = 0; length > 0; i += 16, length -= 16) {
    Ref block = span(input, i, i + 16);
    Ref r = one_round_via_object(self, block.get());
    out = py::ok(PyNumber_InPlaceAdd(out.get(), r.get()));
    Ref xor_fn = VORKA_GLOBAL(f, "xor");
    Ref part = span(out.get(), i, i + 16);
    Ref head = span(chain.get(), 0, 16);
    Ref mixed = py::call(xor_fn, {part.get(), head.get()});
    Ref lo = py::integer(i);
    Ref hi = py::integer(i + 16);
    Ref where = py::ok(PySlice_New(lo.get(), hi.get(), nullptr));
    py::ok(PyObject_SetItem(out.get(), where.get(), mixed.get()));
    chain = block;
  }
  return unpad_exact(f, self, out);
}

Ref crypt_cbc_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *iv = a[1], *input = a[2];
  ModeSetup m;
  py::ByteView in, ivv;
  if (!mode_setup(f, self, true, m) || !ivv.open(iv) || ivv.size() < 16 || !in.open(input) ||
      (m.encrypt && PyList_CheckExact(input) && (m.scheme == Scheme::Iso9797M2 || m.scheme == Scheme::Pboc)))
    return cbc_exact(f, self, iv, input);
  uint8_t chain[16];
  WipeOnExit wipe_chain{chain};
  std::memcpy(chain, ivv.data(), 16);
  if (m.encrypt) {
    PaddedInput p;
    if (!pad_input(in, m.scheme, true, p)) py::raise(PyExc_IndexError, "list index out of range");
    Ref out = new_bytes(p.total);
    uint8_t* dst = bytes_data(out);
    py::run_bulk(p.total, py::kSm4ChainSpeed, [&] {
      core::cbc_encrypt(m.rk, chain, p.head, dst, p.head_blocks);
      const uint8_t* last = p.head_blocks ? dst + (p.head_blocks - 1) * 16 : chain;
      core::cbc_encrypt(m.rk, last, p.tail, dst + p.head_blocks * 16, p.tail_blocks);
    });
    return out;
  }
  if (in.size() % 16) short_block(input);
  Ref out = new_bytes(in.size());
  uint8_t* dst = bytes_data(out);
  py::run_bulk(in.size(), py::kSm4ParallelSpeed, [&] { core::cbc_decrypt(m.rk, chain, in.data(), dst, in.size() / 16); });
  return finish(std::move(out), true, m.scheme);
}


const py::FunctionSpec kInit{"__init__", "self mode padding_mode", init_body};
const py::FunctionSpec kRoundKey{"_round_key", "cls ka", round_key_body};
const py::FunctionSpec kF{"_f", "cls x0 x1 x2 x3 rk", f_body};
const py::FunctionSpec kSetKey{"set_key", "self key mode", set_key_body};
const py::FunctionSpec kOneRound{"one_round", "self sk in_put", one_round_body};
const py::FunctionSpec kCryptEcb{"crypt_ecb", "self input_data", crypt_ecb_body};
const py::FunctionSpec kCryptCbc{"crypt_cbc", "self iv input_data", crypt_cbc_body};

Ref word_list(const uint32_t* w, size_t n) {
  Ref l = py::ok(PyList_New(static_cast<Py_ssize_t>(n)));
  for (size_t i = 0; i < n; ++i) PyList_SET_ITEM(l.get(), i, py::word(w[i]).release());
  return l;
}

}  // namespace
}  // namespace vorka::modules::sm4

namespace vorka::modules {

void startup_sm4(PyObject* ns) {
  using namespace sm4;
  // Every SM4 user imports this module, so a forced path the CPU cannot run stops here.
  py::refuse_forced_path(core::forcing_variable(), "sm4", "SM4", core::refused_forced_path(),
                         core::runnable_paths);
  py::import_module_as(ns, "copy", "copy");
  py::import_names(ns, "func", 1,
                   {"xor", "rotl", "get_uint32_be", "put_uint32_be", "bytes_to_list",
                    "list_to_bytes", "pkcs7_padding", "pkcs7_unpadding", "zero_padding",
                    "zero_unpadding", "iso9797m2_padding", "iso9797m2_unpadding", "pboc_padding",
                    "pboc_unpadding"});

  for (int i = 0; i < 256; ++i) kSboxWords[i] = core::kSbox[i];
  for (int i = 0; i < 4; ++i) kFkWords[i] = core::kFK[i];
  for (int i = 0; i < 32; ++i) kCkWords[i] = core::kCK[i];
  py::ok(PyDict_SetItemString(ns, "SM4_BOXES_TABLE", word_list(kSboxWords, 256).get()));
  py::ok(PyDict_SetItemString(ns, "SM4_FK", word_list(kFkWords, 4).get()));
  py::ok(PyDict_SetItemString(ns, "SM4_CK", word_list(kCkWords, 32).get()));
  const std::pair<const char*, int> constants[] = {{"SM4_ENCRYPT", 0}, {"SM4_DECRYPT", 1},
                                                   {"NoPadding", 0},   {"ZERO", 1},
                                                   {"ISO9797M2", 2},   {"PKCS7", 3},
                                                   {"PBOC", 4}};
  for (auto& [name, value] : constants)
    py::ok(PyDict_SetItemString(ns, name, py::small_int(static_cast<unsigned>(value))));

  // class CryptSM4: an ordinary class, so subclassing and super() are exactly Python's.
  using M = py::Member;
  Ref cls = py::make_class(
      ns, "CryptSM4",
      {{&kInit, M::Instance, {{"mode", py::small_int(0)}, {"padding_mode", py::small_int(3)}}},
       {&kRoundKey, M::Class},
       {&kF, M::Class},
       {&kSetKey},
       {&kOneRound},
       {&kCryptEcb},
       {&kCryptCbc}});
  py::ok(PyDict_SetItemString(ns, "CryptSM4", cls.get()));
}

}  // namespace vorka::modules
