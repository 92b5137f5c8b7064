// vorka.core.gmssl.sm3: the SM3 hash over byte lists, its building blocks, and the KDF.
//
// The fast path hashes natively whenever the functions and tables the hash relies on are still
// the module's own and the message is an exact list of byte values. Anything else takes the exact
// path, which performs the same steps with the interpreter's operations and calls every
// module-level name as it is bound at call time.
#include "modules/sm3.h"

#include <cstring>
#include <memory>
#include <vector>

#include "crypto/common.h"
#include "crypto/hex.h"
#include "crypto/sm3/sm3.h"
#include "modules/func.h"
#include "modules/modules.h"
#include "python/convert.h"
#include "python/cpu_paths.h"
#include "python/gil.h"
#include "python/importer.h"
#include "python/interp.h"
#include "python/num.h"
#include "python/own.h"
#include "python/utf8.h"

namespace vorka::modules::sm3 {

using py::Function;
using py::Ref;
namespace core = vorka::sm3;

namespace {

using py::kInt63;
using py::kMask32;

uint32_t kTj[64];  // the round-constant table as the module publishes it

// What the KDF's native path compares against: (math.ceil, the binascii module, its a2b_hex) as
// the module bound them at start-up, kept per interpreter.
PyObject* startup_key() { return VORKA_NAME("vorka.core.gmssl.sm3 start-up bindings"); }

uint64_t rotl_formula(uint64_t x, unsigned n) {  // ((x << n) & M) | ((x >> (32 - n)) & M)
  return ((x << n) & kMask32) | ((x >> (32 - n)) & kMask32);
}


[[noreturn]] void unbound_ret() {
  PyErr_SetString(PyExc_UnboundLocalError,
                  "cannot access local variable 'ret' where it is not associated with a value");
  py::raise();
}

// 0 <= j < 16 -> 0, 16 <= j < 64 -> 1, otherwise -> 2 (no value), evaluated as chained
// comparisons on the interpreter's objects.
int round_class(PyObject* j) {
  const long long v = py::small_value(j, kInt63);
  if (v >= 0) return v < 16 ? 0 : (v < 64 ? 1 : 2);
  Ref zero = py::integer(0), sixteen = py::integer(16), sixty_four = py::integer(64);
  if (py::compare(zero.get(), j, Py_LE) && py::compare(j, sixteen.get(), Py_LT)) return 0;
  if (py::compare(sixteen.get(), j, Py_LE) && py::compare(j, sixty_four.get(), Py_LT)) return 1;
  return 2;
}

Ref ff_gg(PyObject* const* a, bool gg) {
  const int cls = round_class(a[3]);
  if (cls == 2) unbound_ret();
  const long long x = py::small_value(a[0], kInt63), y = py::small_value(a[1], kInt63),
                  z = py::small_value(a[2], kInt63);
  if (x >= 0 && y >= 0 && z >= 0) {
    const auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y), uz = static_cast<uint64_t>(z);
    if (cls == 0) return py::word(ux ^ uy ^ uz);
    return py::word(gg ? ((ux & uy) | (~ux & uz)) : ((ux & uy) | (ux & uz) | (uy & uz)));
  }
  if (cls == 0) {
    Ref xy = py::bit_xor(a[0], a[1]);
    return py::bit_xor(xy, a[2]);
  }
  Ref xy = py::bit_and(a[0], a[1]);
  if (gg) {  // (x & y) | ((~x) & z)
    Ref nx = py::invert(a[0]);
    Ref nxz = py::bit_and(nx, a[2]);
    return py::bit_or(xy, nxz);
  }
  Ref xz = py::bit_and(a[0], a[2]);
  Ref left = py::bit_or(xy, xz);
  Ref yz = py::bit_and(a[1], a[2]);
  return py::bit_or(left, yz);
}

Ref ff_body(Function&, PyObject* const* a) { return ff_gg(a, false); }
Ref gg_body(Function&, PyObject* const* a) { return ff_gg(a, true); }

// x ^ rotl(x, r1) ^ rotl(x, r2), with rotl as the module binds it.
Ref permutation(Function& f, PyObject* x, unsigned r1, unsigned r2) {
  Ref rotl = py::global(f, VORKA_NAME("rotl"));
  const long long v = py::small_value(x, kInt63);
  if (v >= 0 && py::is_own(rotl.get(), func::kRotl)) {
    const auto u = static_cast<uint64_t>(v);
    return py::word(u ^ rotl_formula(u, r1) ^ rotl_formula(u, r2));
  }
  Ref n1 = py::integer(r1);
  Ref n2 = py::integer(r2);
  Ref r = py::call(rotl, {x, n1.get()});
  Ref t = py::bit_xor(x, r);
  rotl = py::global(f, VORKA_NAME("rotl"));
  r = py::call(rotl, {x, n2.get()});
  return py::bit_xor(t, r);
}

Ref p0_body(Function& f, PyObject* const* a) { return permutation(f, a[0], 9, 17); }
Ref p1_body(Function& f, PyObject* const* a) { return permutation(f, a[0], 15, 23); }

}  // namespace

bool hash_is_own(Function& f) {
  using py::Need;
  return py::all_own(f, nullptr, VORKA_NEEDS_SITE,
                     {Need::global(VORKA_NAME_FN("sm3_cf"), kCf), Need::global(VORKA_NAME_FN("sm3_p_0"), kP0),
                      Need::global(VORKA_NAME_FN("sm3_p_1"), kP1), Need::global(VORKA_NAME_FN("sm3_ff_j"), kFf),
                      Need::global(VORKA_NAME_FN("sm3_gg_j"), kGg),
                      Need::global(VORKA_NAME_FN("rotl"), func::kRotl),
                      Need::table(VORKA_NAME_FN("T_j"), kTj, 64)});
}

// The whole hash as sm3_hash runs it: the compression and its helpers, and the initial value.
bool hash_path_is_own(Function& f) {
  return hash_is_own(f) && py::all_own(f, nullptr, VORKA_NEEDS_SITE, {py::Need::table(VORKA_NAME_FN("IV"), core::kIV, 8)});
}

namespace {

// sm3_cf through the interpreter: every step on Python objects, every helper called by name.
// One operation per statement, in the order Python evaluates the expressions left to right: a
// callee is looked up before its arguments are computed, and the left operand before the right.
Ref cf_exact(Function& f, PyObject* v_i, PyObject* b_i) {
  Ref w[68];
  for (int i = 0; i < 16; ++i) {  // b[4i] * 0x1000000 + b[4i+1] * 0x10000 + b[4i+2] * 0x100 + b[4i+3]
    Ref b = py::at(b_i, 4 * i);
    Ref t = py::mul(b, 0x1000000);
    b = py::at(b_i, 4 * i + 1);
    Ref p = py::mul(b, 0x10000);
    t = py::add(t, p);
    b = py::at(b_i, 4 * i + 2);
    p = py::mul(b, 0x100);
    t = py::add(t, p);
    b = py::at(b_i, 4 * i + 3);
    w[i] = py::add(t, b);
  }
  Ref n7 = py::integer(7);
  Ref n9 = py::integer(9);
  Ref n12 = py::integer(12);
  Ref n15 = py::integer(15);
  Ref n19 = py::integer(19);
  for (int j = 16; j < 68; ++j) {
    // sm3_p_1(w[j-16] ^ w[j-9] ^ rotl(w[j-3], 15)) ^ rotl(w[j-13], 7) ^ w[j-6]
    Ref p1 = VORKA_GLOBAL(f, "sm3_p_1");
    Ref t = py::bit_xor(w[j - 16], w[j - 9]);
    Ref r = VORKA_CALL_GLOBAL(f, "rotl", w[j - 3].get(), n15.get());
    t = py::bit_xor(t, r);
    t = py::call(p1, {t.get()});
    r = VORKA_CALL_GLOBAL(f, "rotl", w[j - 13].get(), n7.get());
    t = py::bit_xor(t, r);
    w[j] = py::bit_xor(t, w[j - 6]);
  }
  Ref w1[64];
  for (int j = 0; j < 64; ++j) w1[j] = py::bit_xor(w[j], w[j + 4]);

  Ref v[8];
  {
    Ref it = py::ok(PyObject_GetIter(v_i));
    int k = 0;
    for (;; ++k) {
      Ref x = Ref::steal(PyIter_Next(it.get()));
      if (!x) break;
      if (k == 8) py::raise(PyExc_ValueError, "too many values to unpack (expected 8)");
      v[k] = x;
    }
    if (PyErr_Occurred()) py::raise();
    if (k < 8) {
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 8, got %d)", k);
      py::raise();
    }
  }
  Ref A = v[0], B = v[1], C = v[2], D = v[3], E = v[4], F = v[5], G = v[6], H = v[7];
  for (int j = 0; j < 64; ++j) {
    Ref jr = py::integer(j);
    Ref jm = py::integer(j % 32);
    // ss1 = rotl((rotl(A, 12) + E + rotl(T_j[j], j % 32)) & 0xFFFFFFFF, 7)
    Ref outer = VORKA_GLOBAL(f, "rotl");
    Ref r = VORKA_CALL_GLOBAL(f, "rotl", A.get(), n12.get());
    Ref ss1 = py::add(r, E);
    Ref rotl = VORKA_GLOBAL(f, "rotl");
    Ref table = VORKA_GLOBAL(f, "T_j");
    Ref tj = py::at(table.get(), j);
    r = py::call(rotl, {tj.get(), jm.get()});
    ss1 = py::add(ss1, r);
    ss1 = py::bit_and(ss1, kMask32);
    ss1 = py::call(outer, {ss1.get(), n7.get()});
    // ss2 = ss1 ^ rotl(A, 12)
    r = VORKA_CALL_GLOBAL(f, "rotl", A.get(), n12.get());
    Ref ss2 = py::bit_xor(ss1, r);
    // tt1 = (sm3_ff_j(A, B, C, j) + D + ss2 + w1[j]) & 0xFFFFFFFF
    Ref tt1 = VORKA_CALL_GLOBAL(f, "sm3_ff_j", A.get(), B.get(), C.get(), jr.get());
    tt1 = py::add(tt1, D);
    tt1 = py::add(tt1, ss2);
    tt1 = py::add(tt1, w1[j]);
    tt1 = py::bit_and(tt1, kMask32);
    // tt2 = (sm3_gg_j(E, F, G, j) + H + ss1 + w[j]) & 0xFFFFFFFF
    Ref tt2 = VORKA_CALL_GLOBAL(f, "sm3_gg_j", E.get(), F.get(), G.get(), jr.get());
    tt2 = py::add(tt2, H);
    tt2 = py::add(tt2, ss1);
    tt2 = py::add(tt2, w[j]);
    tt2 = py::bit_and(tt2, kMask32);
    D = C;
    C = VORKA_CALL_GLOBAL(f, "rotl", B.get(), n9.get());
    B = A;
    A = tt1;
    H = G;
    G = VORKA_CALL_GLOBAL(f, "rotl", F.get(), n19.get());
    F = E;
    E = VORKA_CALL_GLOBAL(f, "sm3_p_0", tt2.get());
    for (Ref* reg : {&A, &B, &C, &D, &E, &F, &G, &H}) *reg = py::bit_and(*reg, kMask32);
  }
  // [A ^ v_i[0], ..., H ^ v_i[7]]: the items are computed before the list is made.
  Ref regs[8] = {A, B, C, D, E, F, G, H};
  Ref out[8];
  for (int k = 0; k < 8; ++k) {
    Ref v = py::at(v_i, k);
    out[k] = py::bit_xor(regs[k], v);
  }
  return py::list_of({out[0].get(), out[1].get(), out[2].get(), out[3].get(), out[4].get(),
                      out[5].get(), out[6].get(), out[7].get()});
}

// The state as eight native words, when it is an exact list/tuple of eight words.
bool native_state(PyObject* v_i, uint32_t state[8]) {
  if (!(PyList_CheckExact(v_i) || PyTuple_CheckExact(v_i)) || PySequence_Fast_GET_SIZE(v_i) != 8) return false;
  for (int k = 0; k < 8; ++k) {
    const long long x = py::small_value(PySequence_Fast_GET_ITEM(v_i, k), kMask32);
    if (x < 0) return false;
    state[k] = static_cast<uint32_t>(x);
  }
  return true;
}

// The first 64 values of a block as bytes, when they are plain byte values.
bool native_block(PyObject* b_i, uint8_t block[64]) {
  if (py::is_bytes_like(b_i)) return py::bytes_prefix(b_i, block, 64);
  if (!PyList_CheckExact(b_i) || PyList_GET_SIZE(b_i) < 64) return false;
  for (int k = 0; k < 64; ++k) {
    const int x = py::byte_value(PyList_GET_ITEM(b_i, k));
    if (x < 0) return false;
    block[k] = static_cast<uint8_t>(x);
  }
  return true;
}

Ref state_list(const uint32_t state[8]) {
  Ref out = py::ok(PyList_New(8));
  for (int k = 0; k < 8; ++k) PyList_SET_ITEM(out.get(), k, py::word(state[k]).release());
  return out;
}

Ref cf(Function& f, PyObject* v_i, PyObject* b_i) {
  uint32_t state[8];
  uint8_t block[64];
  if (hash_is_own(f) && native_block(b_i, block) && native_state(v_i, state)) {
    core::compress(state, block, 1);
    return state_list(state);
  }
  return cf_exact(f, v_i, b_i);
}

Ref cf_body(Function& f, PyObject* const* a) { return cf(f, a[0], a[1]); }

Ref digest_text(const uint8_t digest[32]) { return py::hex_text(digest, 32); }

// '%08x' of each state word, joined.
Ref state_text(PyObject* v) {
  Ref fmt = py::ok(PyUnicode_FromString("%08x"));
  Ref parts = py::ok(PyList_New(0));
  Ref it = py::ok(PyObject_GetIter(v));
  for (;;) {
    Ref x = Ref::steal(PyIter_Next(it.get()));
    if (!x) break;
    py::ok(PyList_Append(parts.get(), py::ok(PyUnicode_Format(fmt.get(), x.get())).get()));
  }
  if (PyErr_Occurred()) py::raise();
  Ref empty = py::ok(PyUnicode_FromString(""));
  return py::ok(PyUnicode_Join(empty.get(), parts.get()));
}

// Padding appended to a message of `len` bytes: 0x80, zeros to 56 mod 64, 64-bit bit length.
size_t padding_for(uint64_t len, uint8_t pad[72]) {
  const size_t r = static_cast<size_t>(len % 64) + 1;
  const size_t end = r > 56 ? 120 : 56;
  pad[0] = 0x80;
  std::memset(pad + 1, 0, end - r);  // at most 63 zeros
  size_t n = 1 + (end - r);
  const uint64_t bits = len * 8;
  for (int k = 7; k >= 0; --k) pad[n++] = static_cast<uint8_t>(bits >> (8 * k));
  return n;
}

// The digest of an exact list of byte values, false when an item is anything else. A short list
// is read and compressed a stretch at a time, in buffers that stay in the cache; a long one is
// copied out whole so that the GIL can go while it is hashed.
bool hash_byte_list(PyObject* list, uint8_t digest[32]) {
  const size_t n = static_cast<size_t>(PyList_GET_SIZE(list));
  PyObject* const* items = py::cpython::list_items(list);
  if (py::worth_releasing(n, py::kSm3Speed)) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);  // left uninitialised: every byte is read in
    if (!py::read_byte_items(items, n, bytes.get())) return false;
    py::without_gil([&] { core::hash(bytes.get(), n, digest); });
    return true;
  }
  constexpr size_t kStretch = 64 * core::kBlockSize;
  uint8_t buf[kStretch + 2 * core::kBlockSize];
  uint32_t state[8];
  std::memcpy(state, core::kIV, sizeof state);
  size_t done = 0;
  for (; n - done > kStretch; done += kStretch) {
    if (!py::read_byte_items(items + done, kStretch, buf)) return false;
    core::compress(state, buf, kStretch / core::kBlockSize);
  }
  const size_t rest = n - done;
  if (!py::read_byte_items(items + done, rest, buf)) return false;
  uint8_t pad[72];
  const size_t npad = padding_for(n, pad);
  std::memcpy(buf + rest, pad, npad);
  core::compress(state, buf, (rest + npad) / core::kBlockSize);
  for (int k = 0; k < 8; ++k) vorka::crypto::store_be32(digest + 4 * k, state[k]);
  return true;
}

}  // namespace

Ref hash_bytes(const uint8_t* data, size_t len) {
  uint8_t digest[32];
  py::run_bulk(len, py::kSm3Speed, [&] { core::hash(data, len, digest); });
  return digest_text(digest);
}

bool hash_text(PyObject* exact_str, Ref& out) {
  const py::TextView text(exact_str);
  core::Hasher hasher;
  bool encoded = false;
  // A character is one to four bytes: the work is at least its length.
  py::run_bulk(text.length, py::kSm3Speed, [&] {
    encoded = py::utf8_pieces(text, [&](const uint8_t* p, size_t n) { hasher.update(p, n); });
  });
  if (!encoded) return false;
  uint8_t digest[32];
  hasher.digest(digest);
  out = digest_text(digest);
  return true;
}

bool kdf_is_own(Function& f) {
  const Ref bound = py::interp_get(startup_key());  // held: the lookups below can run code
  if (!bound || !PyTuple_CheckExact(bound.get()) || PyTuple_GET_SIZE(bound.get()) != 3) return false;
  PyObject* ceil = PyTuple_GET_ITEM(bound.get(), 0);
  PyObject* binascii = PyTuple_GET_ITEM(bound.get(), 1);
  if (py::lookup(f.globals, VORKA_NAME("ceil")).get() != ceil) return false;
  if (py::lookup(f.globals, VORKA_NAME("binascii")).get() != binascii) return false;
  if (!py::need_holds(f, nullptr, py::Need::global(VORKA_NAME("sm3_hash"), kHash)) ||
      !hash_path_is_own(f))
    return false;
  Ref a2b = py::attr(binascii, VORKA_NAME("a2b_hex"));
  return a2b.get() == PyTuple_GET_ITEM(bound.get(), 2);
}

namespace {

Ref hash_body(Function& f, PyObject* const* a) {
  PyObject* msg = a[0];
  const Py_ssize_t len = py::length(msg);
  uint8_t pad[72];
  const size_t npad = padding_for(static_cast<uint64_t>(len), pad);
  const bool own = hash_path_is_own(f);
  if (PyList_CheckExact(msg)) {
    // Digest first (reading the items runs no Python code, so the list cannot change under it),
    // then the padding the API appends, in one go.
    uint8_t digest[32];
    const bool plain = own && hash_byte_list(msg, digest);
    py::extend_byte_list(msg, pad, npad);
    if (plain) return digest_text(digest);
  } else if (own && PyByteArray_CheckExact(msg) && PyByteArray_GET_SIZE(msg) == len) {
    // The same appends at once (a bytearray with exported buffers refuses both alike), and the
    // digest of the bytes from before them.
    const auto* data = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(msg));
    std::vector<uint8_t> bytes(data, data + len);
    py::ok(PyByteArray_Resize(msg, len + static_cast<Py_ssize_t>(npad)));
    std::memcpy(PyByteArray_AS_STRING(msg) + len, pad, npad);
    return hash_bytes(bytes.data(), bytes.size());
  } else {
    Ref append = py::attr(msg, VORKA_NAME("append"));
    for (size_t k = 0; k < npad; ++k) py::call(append.get(), {py::small_int(pad[k])});
  }
  // Block by block through sm3_cf as the module binds it.
  const Py_ssize_t total = py::length(msg);
  Ref v = py::global(f, VORKA_NAME("IV"));
  for (Py_ssize_t i = 0; i + 64 <= total; i += 64) {
    Ref lo = py::integer(i), hi = py::integer(i + 64);
    Ref block = py::slice(msg, lo.get(), hi.get());
    Ref cf_fn = py::global(f, VORKA_NAME("sm3_cf"));
    v = py::is_own(cf_fn.get(), kCf) ? cf(f, v.get(), block.get()) : py::call(cf_fn, {v.get(), block.get()});
  }
  return state_text(v.get());
}

// ---- key derivation ------------------------------------------------------------------------

Ref kdf_body(Function& f, PyObject* const* a) {
  PyObject *z = a[0], *klen = a[1];
  Ref n = py::int_of(klen);
  Ref n32 = py::integer(32);
  Ref quotient = py::truediv(n, n32);
  Ref count = py::call(py::global(f, VORKA_NAME("ceil")), {quotient.get()});
  // Z: the hex text in z, decoded, read with bytes.fromhex rules.
  Ref utf8 = py::ok(PyUnicode_FromString("utf8"));
  Ref text = py::call_method(z, VORKA_NAME("decode"), {utf8.get()});
  Ref zbytes = py::call_method(reinterpret_cast<PyObject*>(&PyBytes_Type), VORKA_NAME("fromhex"), {text.get()});
  // The counter is 32 bits: refuse what it cannot count before hashing anything.
  Ref max_count = py::uinteger(0xFFFFFFFFull);
  if (py::compare(count.get(), max_count.get(), Py_GT)) {
    PyErr_SetString(PyExc_ValueError,
                    "sm3_kdf: klen is larger than the 32-bit counter allows "
                    "(at most (2**32 - 1) * 32 bytes)");
    py::raise();
  }
  if (kdf_is_own(f)) {
    if (PyLong_CheckExact(n.get())) {
      int overflow = 0;
      const long long nv = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
      if (nv <= 0 && !overflow) return py::ok(PyUnicode_New(0, 127));
      if (!overflow && nv > 0) {
        const auto out_len = static_cast<size_t>(nv);
        // Z is the shared secret and the derived key is secret too: both native copies are
        // wiped however the call ends.
        std::vector<uint8_t> zin(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(zbytes.get())),
                                 reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(zbytes.get())) +
                                     PyBytes_GET_SIZE(zbytes.get()));
        vorka::crypto::WipeOnExit wipe_zin{zin.data(), zin.size()};
        Ref result = py::ok(PyUnicode_New(static_cast<Py_ssize_t>(2 * out_len), 127));
        std::vector<uint8_t> key(out_len);
        vorka::crypto::WipeOnExit wipe_key{key.data(), key.size()};
        char* dst = static_cast<char*>(PyUnicode_DATA(result.get()));
        // Each 32 bytes of key hash Z and a counter: at least two bytes hashed per byte out.
        py::run_bulk(zin.size() + 2 * out_len, py::kSm3Speed, [&] {
          core::kdf(zin.data(), zin.size(), key.data(), out_len);
          vorka::crypto::bytes_to_hex(key.data(), out_len, dst);
        });
        return result;
      }
    }
  }
  // Through the interpreter: one sm3_hash call per counter value, digests joined and cut.
  Ref zin = func::bytes_to_list(zbytes.get());
  Ref text_acc = py::ok(PyUnicode_New(0, 127));
  Ref fmt = py::ok(PyUnicode_FromString("%08x"));
  Ref ct = py::integer(1);
  Ref range = py::call(reinterpret_cast<PyObject*>(&PyRange_Type), {count.get()});
  Ref it = py::ok(PyObject_GetIter(range.get()));
  for (;;) {
    Ref step = Ref::steal(PyIter_Next(it.get()));
    if (!step) break;
    Ref ct_text = py::ok(PyUnicode_Format(fmt.get(), ct.get()));
    Ref ct_ascii = py::ok(PyUnicode_AsUTF8String(ct_text.get()));
    Ref binascii = py::global(f, VORKA_NAME("binascii"));
    Ref a2b = py::attr(binascii.get(), VORKA_NAME("a2b_hex"));
    Ref ct_bytes = py::call(a2b.get(), {ct_ascii.get()});
    Ref ct_list = func::bytes_to_list(ct_bytes.get());
    Ref msg = py::add(zin, ct_list);
    Ref hash = py::global(f, VORKA_NAME("sm3_hash"));
    Ref digest = py::call(hash, {msg.get()});
    text_acc = py::add(text_acc, digest);
    ct = py::add(ct, 1);
  }
  if (PyErr_Occurred()) py::raise();
  Ref zero = py::integer(0);
  Ref stop = py::mul(n, 2);
  return py::slice(text_acc.get(), zero.get(), stop.get());
}

}  // namespace

const py::FunctionSpec kFf{"sm3_ff_j", "x y z j", ff_body};
const py::FunctionSpec kGg{"sm3_gg_j", "x y z j", gg_body};
const py::FunctionSpec kP0{"sm3_p_0", "x", p0_body};
const py::FunctionSpec kP1{"sm3_p_1", "x", p1_body};
const py::FunctionSpec kCf{"sm3_cf", "v_i b_i", cf_body};
const py::FunctionSpec kHash{"sm3_hash", "msg", hash_body};
const py::FunctionSpec kKdf{"sm3_kdf", "z klen", kdf_body};

}  // namespace vorka::modules::sm3

namespace vorka::modules {

void refuse_unrunnable_sm3_path() {
  py::refuse_forced_path(vorka::sm3::path_refusal(), "sm3", "SM3");
}

void startup_sm3(PyObject* ns) {
  refuse_unrunnable_sm3_path();
  using namespace sm3;
  py::import_module_as(ns, "binascii", "binascii");
  py::import_names(ns, "math", 0, {"ceil"});
  py::import_names(ns, "func", 1, {"rotl", "bytes_to_list"});

  {
    Ref ceil = py::lookup(ns, VORKA_NAME("ceil"));
    Ref binascii = py::lookup(ns, VORKA_NAME("binascii"));
    if (!ceil || !binascii) py::raise(PyExc_ImportError, "sm3: start-up bindings missing");
    Ref a2b = py::attr(binascii.get(), VORKA_NAME("a2b_hex"));
    Ref bound = py::ok(PyTuple_Pack(3, ceil.get(), binascii.get(), a2b.get()));
    py::interp_set(startup_key(), bound.get());
  }
  for (int j = 0; j < 64; ++j) kTj[j] = j < 16 ? core::kT0 : core::kT16;
  Ref iv = py::ok(PyList_New(8));
  for (int k = 0; k < 8; ++k) PyList_SET_ITEM(iv.get(), k, py::uinteger(core::kIV[k]).release());
  py::ok(PyDict_SetItemString(ns, "IV", iv.get()));
  Ref tj = py::ok(PyList_New(64));
  for (int j = 0; j < 64; ++j) PyList_SET_ITEM(tj.get(), j, py::uinteger(kTj[j]).release());
  py::ok(PyDict_SetItemString(ns, "T_j", tj.get()));
  for (const py::FunctionSpec* s : {&kFf, &kGg, &kP0, &kP1, &kCf, &kHash, &kKdf}) py::define(ns, *s);
}

}  // namespace vorka::modules
