// Signatures: sign, verify, the identity digest _sm3_z, and sign_with_sm3 / verify_with_sm3.
//
// sign and verify run natively when the walk and its point operations are the package's own,
// the table holds the recommended curve and the inputs are plain texts and bytes; the nonce and
// the private key then only meet constant-time code. Otherwise they perform the same steps on
// Python objects, calling _kg and the point operations through the object.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "crypto/hex.h"
#include "crypto/sm3/sm3.h"
#include "modules/func.h"
#include "modules/sm2.h"
#include "modules/sm2_internal.h"
#include "modules/sm3.h"
#include "python/cpython.h"
#include "python/gil.h"
#include "python/interp.h"

namespace vorka::modules::sm2 {
namespace {

Ref none() { return Ref::borrow(Py_None); }

using vorka::crypto::WipeOnExit;

// DerSequence([DerInteger(r), DerInteger(s)]).encode(), as hexadecimal text or as the bytes.
Ref der_via_codec(Function& f, PyObject* r, PyObject* s, bool as_text = true) {
  Ref der_r = py::call(VORKA_GLOBAL(f, "DerInteger"), {r});
  Ref der_s = py::call(VORKA_GLOBAL(f, "DerInteger"), {s});
  Ref items = py::list_of({der_r.get(), der_s.get()});
  Ref seq = py::call(VORKA_GLOBAL(f, "DerSequence"), {items.get()});
  Ref encoded = py::call_method(seq.get(), VORKA_NAME("encode"), {});
  return as_text ? py::call_method(encoded.get(), VORKA_NAME("hex"), {}) : encoded;
}

// The signature pair in the form the object's asn1 attribute asks for; the DER encoding is
// native while the module still binds the codec it imported.
Ref signature_text(Function& f, PyObject* self, const uint8_t r[kW], const uint8_t s[kW]) {
  if (!py::truth(py::attr(self, VORKA_NAME("asn1")))) {
    uint8_t rs[2 * kW];
    std::memcpy(rs, r, kW);
    std::memcpy(rs + kW, s, kW);
    return hex_fields(rs, 2);
  }
  if (global_is(f, VORKA_NAME("DerSequence"), Bound::DerSequence) &&
      global_is(f, VORKA_NAME("DerInteger"), Bound::DerInteger))
    return der_signature_text(r, s);
  Ref r_int = value_int(r);
  Ref s_int = value_int(s);
  return der_via_codec(f, r_int.get(), s_int.get());
}

// ---- sign ------------------------------------------------------------------------------------

bool sign_is_own(Function& f, PyObject* self) {
  return py::need_holds(f, self, py::Need::method(VORKA_NAME("_kg"), kKg)) && walk_is_own(f, self) &&
         recommended_object(self, {Entry::P, Entry::G, Entry::N});
}

// e = int(data.hex(), 16): read from the bytes themselves for a bytes/bytearray, else from what
// the object's own hex() gives (called once).
Ref message_value(PyObject* data) {
  const uint8_t* bytes;
  size_t len;
  if (py::bytes_data(data, &bytes, &len) && len > 0) return py::cpython::long_from_be(bytes, len);
  Ref hex = py::call_method(data, VORKA_NAME("hex"), {});
  return py::parse_hex_int(hex.get());
}

// e modulo n as bytes, for the recommended n.
void message_mod_n(PyObject* data, PyObject* e, uint8_t out[kW]) {
  const uint8_t* bytes;
  size_t len;
  if (py::bytes_data(data, &bytes, &len) && len > 0) return bytes_mod_n(bytes, len, out);
  if (!residue(e, order_int().get(), out)) py::raise(PyExc_SystemError, "residue out of range");
}

// The signature (r, s) for e (modulo n), key d and nonce k; false when the nonce gives none (the
// steps' None). The secrets meet only constant-time code, and only the outcomes the caller sees
// anyway are released. Runs no Python code: callers run it without the GIL.
bool sign_values(const uint8_t e[kW], const uint8_t d[kW], const uint8_t k[kW], uint8_t r[kW], uint8_t s[kW]) {
  uint8_t kg[2 * kW], t[kW];
  WipeOnExit wipe_kg{kg}, wipe_t{t};
  // k*G, computed for every k: the walk yields no point for k = 0, n or n + 2 (this module's sign
  // then gives None).
  const bool walk_none = walk_gives_none(k);
  const bool finite = core::mul_base(k, kg);
  core::sc_add(r, e, kg);  // R = (e + x) mod n
  core::sc_sub(t, core::kN, r);  // n - R, which the unreduced k must not equal
  // Whether the nonce gives no signature is public: the caller gets None.
  if (vorka::crypto::ct_public_value(!finite | walk_none | u256_is_zero(r) | u256_equal(t, k))) return false;
  uint8_t one[kW] = {}, d1[kW];
  WipeOnExit wipe_d1{d1};
  one[kW - 1] = 1;
  core::sc_add(d1, d, one);
  core::sc_inv(d1, d1);    // (1 + d)^-1
  core::sc_add(t, k, r);   // k + R
  core::sc_mul(t, d1, t);
  core::sc_sub(s, t, r);   // S = (1 + d)^-1 (k + R) - R
  vorka::crypto::ct_public(r, kW);  // the signature is public
  vorka::crypto::ct_public(s, kW);
  return !u256_is_zero(s);
}

Ref sign_native(Function& f, PyObject* self, const uint8_t e[kW], const uint8_t d[kW], const uint8_t k[kW]) {
  uint8_t r[kW], s[kW];
  bool signed_ok;
  py::without_gil([&] { signed_ok = sign_values(e, d, k, r, s); });  // native copies only
  return signed_ok ? signature_text(f, self, r, s) : none();
}

// The steps on Python ints, every call through the object.
Ref sign_exact(Function& f, PyObject* self, PyObject* e, PyObject* d, PyObject* k) {
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref g = entry(table.get(), "g");
  Ref p1 = py::call_method(self, VORKA_NAME("_kg"), {k, g.get()});
  if (p1.get() == Py_None) return none();
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  Ref x = parse_slice(p1.get(), py::integer(0).get(), para_len.get());
  Ref n = py::parse_hex_int(entry(table.get(), "n").get());
  Ref ex = py::add(e, x.get());
  Ref r = py::mod(ex.get(), n.get());
  if (py::compare(r, 0, Py_EQ)) return none();
  Ref rk = py::add(r.get(), k);
  if (py::compare(rk.get(), n.get(), Py_EQ)) return none();
  Ref d_plus_1 = py::add(d, 1);
  Ref n_minus_2 = py::sub(n.get(), 2);
  Ref d1 = py::ok(PyNumber_Power(d_plus_1.get(), n_minus_2.get(), n.get()));
  Ref kr = py::add(k, r.get());
  Ref prod = py::mul(d1.get(), kr.get());
  Ref diff = py::sub(prod.get(), r.get());
  Ref s = py::mod(diff.get(), n.get());
  if (py::compare(s, 0, Py_EQ)) return none();
  if (py::truth(py::attr(self, VORKA_NAME("asn1")))) return der_via_codec(f, r.get(), s.get());
  Ref fmt = py::ok(PyUnicode_FromString("%064x%064x"));
  Ref args = py::ok(PyTuple_Pack(2, r.get(), s.get()));
  return py::ok(PyUnicode_Format(fmt.get(), args.get()));
}

Ref sign_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *data = a[1], *K = a[2];
  Ref e = message_value(data);
  uint8_t d[kW], k[kW];
  WipeOnExit wipe_d{d}, wipe_k{k};
  Ref d_int, k_int;
  const bool native = sign_is_own(f, self);
  Ref key = py::attr(self, VORKA_NAME("private_key"));
  const bool d_native = read_scalar(key.get(), d, d_int);
  const bool k_native = read_scalar(K, k, k_int);
  if (native && d_native && k_native) {
    uint8_t e_mod_n[kW];
    message_mod_n(data, e.get(), e_mod_n);
    return sign_native(f, self, e_mod_n, d, k);
  }
  // Values beyond 256 bits, or methods and tables that are not the package's own.
  if (d_native) d_int = value_int(d);
  if (k_native) k_int = value_int(k);
  return sign_exact(f, self, e.get(), d_int.get(), k_int.get());
}

// ---- verify ----------------------------------------------------------------------------------

// r and s from a signature text, natively when it is plain; false when the general steps must
// read it.
bool read_rs_native(Function& f, PyObject* sig, bool asn1, uint8_t r[kW], uint8_t s[kW]) {
  const Ascii a = ascii(sig);
  if (!a.ok) return false;
  if (asn1)
    return global_is(f, VORKA_NAME("unhexlify"), Bound::Unhexlify) &&
           global_is(f, VORKA_NAME("DerSequence"), Bound::DerSequence) && parse_der_signature(a, r, s);
  const Py_ssize_t w = 2 * kW;  // para_len of the recommended table
  const Py_ssize_t rlen = std::min(a.n, w), slen = std::min(a.n, 2 * w) - rlen;
  return parse_hex256(a.s, static_cast<size_t>(rlen), r) && slen > 0 &&
         parse_hex256(a.s + rlen, static_cast<size_t>(slen), s);
}

Ref verify_native(const uint8_t r[kW], const uint8_t s[kW], const uint8_t* data, size_t len,
                  const uint8_t pa[2 * kW]) {
  if (u256_is_zero(r) || u256_is_zero(s) || !u256_less(r, core::kN) || !u256_less(s, core::kN))
    return Ref::borrow(Py_False);
  uint8_t t[kW], e[kW], x[kW];
  core::sc_add(t, r, s);
  if (u256_is_zero(t)) return py::integer(0);
  bytes_mod_n(data, len, e);
  core::sc_sub(x, r, e);  // R = e + x1 (mod n) exactly when x1 = R - e (mod n)
  bool valid;
  py::without_gil([&] { valid = core::verify_public(s, t, pa, x); });  // native copies only
  return Ref::borrow(valid ? Py_True : Py_False);
}

// A signature has one DER encoding, as OpenSSL holds: the one of its two values. Any other text
// that decodes to them (a third element, an INTEGER padded with zero bytes, a long-form length)
// is refused.
bool canonical_der(Function& f, PyObject* raw, PyObject* r, PyObject* s) {
  uint8_t rb[kW], sb[kW], der[kDerSignatureMax];
  const uint8_t* bytes;
  size_t len;
  if (int_to_u256(r, rb) && int_to_u256(s, sb) && py::bytes_data(raw, &bytes, &len)) {
    const size_t n = der_signature(rb, sb, der);
    return n == len && std::memcmp(der, bytes, n) == 0;
  }
  Ref encoded = der_via_codec(f, r, s, false);
  return py::compare(encoded.get(), raw, Py_EQ);
}

Ref verify_exact(Function& f, PyObject* self, PyObject* sig, PyObject* data, bool asn1) {
  Ref r, s, raw;
  if (asn1) {
    Ref utf8 = py::call_method(sig, VORKA_NAME("encode"), {});
    Ref unhexlify = VORKA_GLOBAL(f, "unhexlify");
    raw = py::call(unhexlify, {utf8.get()});
    Ref seq_type = VORKA_GLOBAL(f, "DerSequence");
    Ref seq = py::call(seq_type, {});
    Ref decoded = py::call_method(seq.get(), VORKA_NAME("decode"), {raw.get()});
    r = py::at(decoded.get(), 0);
    s = py::at(decoded.get(), 1);
  } else {
    Ref para_len = py::attr(self, VORKA_NAME("para_len"));
    Ref zero = py::integer(0);
    r = parse_slice(sig, zero.get(), para_len.get());
    Ref len2 = py::mul(2, para_len);
    s = parse_slice(sig, para_len.get(), len2.get());
  }
  Ref hex = py::call_method(data, VORKA_NAME("hex"), {});
  Ref e = py::parse_hex_int(hex.get());
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref n_text = entry(table.get(), "n");
  Ref n = py::parse_hex_int(n_text.get());
  // Signature values outside 1..n-1, and DER texts that are not the one encoding of theirs, are
  // refused before any point is computed.
  if (!(py::compare(r, 0, Py_GT) && py::compare(r.get(), n.get(), Py_LT) && py::compare(s, 0, Py_GT) &&
        py::compare(s.get(), n.get(), Py_LT)))
    return Ref::borrow(Py_False);
  if (asn1 && !canonical_der(f, raw.get(), r.get(), s.get())) return Ref::borrow(Py_False);
  Ref r_plus_s = py::add(r, s);
  Ref t = py::mod(r_plus_s, n);
  if (py::compare(t, 0, Py_EQ)) return py::integer(0);
  Ref kg = py::attr(self, VORKA_NAME("_kg"));
  Ref g = entry(table.get(), "g");
  Ref p1 = py::call(kg, {s.get(), g.get()});
  Ref kg2 = py::attr(self, VORKA_NAME("_kg"));
  Ref pk = py::attr(self, VORKA_NAME("public_key"));
  Ref p2 = py::call(kg2, {t.get(), pk.get()});
  if (p1.get() == Py_None || p2.get() == Py_None) return Ref::borrow(Py_False);
  Ref fmt = py::ok(PyUnicode_FromString("%s%s"));
  Ref one = py::integer(1);
  const bool same = py::compare(p1.get(), p2.get(), Py_EQ);
  Ref args = py::ok(PyTuple_Pack(2, p1.get(), one.get()));
  Ref q = py::ok(PyUnicode_Format(fmt.get(), args.get()));
  Ref sum = same ? py::call_method(self, VORKA_NAME("_double_point"), {q.get()})
                 : py::call_method(self, VORKA_NAME("_add_point"), {q.get(), p2.get()});
  Ref affine = py::call_method(self, VORKA_NAME("_convert_jacb_to_nor"), {sum.get()});
  if (affine.get() == Py_None) return Ref::borrow(Py_False);  // the sum is the point at infinity
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  Ref zero = py::integer(0);
  Ref x = parse_slice(affine.get(), zero.get(), para_len.get());
  Ref e_plus_x = py::add(e, x);
  Ref expected = py::mod(e_plus_x, n);
  return Ref::borrow(py::compare(r.get(), expected.get(), Py_EQ) ? Py_True : Py_False);
}

Ref verify_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *sig = a[1], *data = a[2];
  const bool asn1 = py::truth(py::attr(self, VORKA_NAME("asn1")));
  const uint8_t* bytes;
  size_t len;
  uint8_t r[kW], s[kW], pa[2 * kW];
  if (py::is_bytes_like(data) && read_rs_native(f, sig, asn1, r, s) && sign_is_own(f, self)) {
    Ref pk = py::attr(self, VORKA_NAME("public_key"));
    if (affine_point(pk.get(), pa) && py::bytes_data(data, &bytes, &len) && len > 0)
      return verify_native(r, s, bytes, len, pa);
  }
  return verify_exact(f, self, sig, data, asn1);
}

// ---- identity digest -------------------------------------------------------------------------

constexpr char kIdentity[] = "008031323334353637383132333435363738";
// The identity block's text at its longest here: the recommended table's 64-digit a and b, and a
// 128-digit G and public key. Longer tables take the general steps.
constexpr size_t kIdentityMax = sizeof kIdentity - 1 + 2 * (2 * kW) + 2 * (4 * kW);

// The identity block's text, copied out of its pieces.
struct IdentityText {
  char s[kIdentityMax];
  size_t n = 0;
  bool append(const Ascii& part) {
    if (!part.ok || static_cast<size_t>(part.n) > kIdentityMax - n) return false;
    std::memcpy(s + n, part.s, static_cast<size_t>(part.n));
    n += static_cast<size_t>(part.n);
    return true;
  }
};

// The module bindings the identity digest and a drawn nonce go through: this module's binascii,
// func and sm3, and through them binascii.a2b_hex, func.bytes_to_list, sm3.sm3_hash and (for
// `draw`) func.random_hex. Once they have held, each thread remembers the four namespaces and
// their dict tags (a tag is never reused within an interpreter, and the interpreter and the
// library's state generation are remembered too), so that an unchanged set costs a few compares
// instead of a dozen lookups. The word tables sm3_hash reads are lists that change in place: they
// are checked on every call. Raises only when a lookup raises.
struct SeenBindings {
  PyInterpreterState* interp = nullptr;
  unsigned long long generation = 0;
  PyObject* dicts[4] = {};   // this module's namespace, then binascii's, func's and sm3's
  uint64_t tags[4] = {};
  PyObject* modules[3] = {};  // binascii, func, sm3: held by this module's namespace
  PyObject* sm3_hash = nullptr;  // held by sm3's namespace while its tag is unchanged
  bool random_hex_own = false;
};
thread_local SeenBindings t_seen_bindings;

PyObject* module_dict_of(PyObject* module) {
  return module && PyModule_CheckExact(module) ? PyModule_GetDict(module) : nullptr;
}

bool seen_bindings_hold(const SeenBindings& seen, Function& f) {
  if (seen.interp != PyInterpreterState_Get() ||
      seen.generation != py::g_state_generation.load(std::memory_order_acquire) || seen.dicts[0] != f.globals)
    return false;
  // Only with this module's namespace unchanged are its modules the same objects, which it holds
  // (before that, the remembered modules and their namespaces may be gone).
  uint64_t tag = 0;
  if (!py::cpython::dict_tag(f.globals, tag) || tag != seen.tags[0]) return false;
  // A module whose class was changed since may answer attribute lookups its own way.
  for (PyObject* m : seen.modules)
    if (!PyModule_CheckExact(m)) return false;
  for (int i = 1; i < 4; ++i)
    if (!py::cpython::dict_tag(seen.dicts[i], tag) || tag != seen.tags[i]) return false;
  return true;
}

bool digest_bindings_are_own(Function& f, PyObject* record, bool draw) {
  SeenBindings& seen = t_seen_bindings;
  if (!record) return false;
  if (!seen_bindings_hold(seen, f)) {
    seen.interp = nullptr;  // forgotten until every binding below has held again
    PyObject* binascii = record_binding(record, Bound::Binascii);
    Ref bound_binascii = py::lookup(f.globals, VORKA_NAME("binascii"));
    Ref func_module = py::lookup(f.globals, VORKA_NAME("func"));
    Ref sm3_module = py::lookup(f.globals, VORKA_NAME("sm3"));
    PyObject* dicts[4] = {f.globals, module_dict_of(bound_binascii.get()), module_dict_of(func_module.get()),
                          module_dict_of(sm3_module.get())};
    if (!binascii || bound_binascii.get() != binascii || !dicts[1] || !dicts[2] || !dicts[3]) return false;
    uint64_t tags[4];
    for (int i = 0; i < 4; ++i)
      if (!py::cpython::dict_tag(dicts[i], tags[i])) tags[i] = 0;
    Ref a2b = py::lookup(dicts[1], VORKA_NAME("a2b_hex"));
    Ref bytes_to_list = py::lookup(dicts[2], VORKA_NAME("bytes_to_list"));
    Ref random_hex = py::lookup(dicts[2], VORKA_NAME("random_hex"));
    Ref sm3_hash = py::lookup(dicts[3], VORKA_NAME("sm3_hash"));
    if (a2b.get() != record_binding(record, Bound::A2bHex) || !py::is_own(bytes_to_list.get(), func::kBytesToList) ||
        !py::is_own(sm3_hash.get(), sm3::kHash))
      return false;
    const bool random_hex_own = py::is_own(random_hex.get(), func::kRandomHex);
    if (!sm3::hash_path_is_own(*reinterpret_cast<Function*>(sm3_hash.get()))) return false;
    if (draw && !random_hex_own) return false;
    // Remembered only when the lookups left every namespace as its tag was read (on interpreters
    // without tags nothing is remembered).
    for (int i = 0; i < 4; ++i) {
      uint64_t t = 0;
      if (!py::cpython::dict_tag(dicts[i], t) || t != tags[i]) return true;
    }
    std::copy(dicts, dicts + 4, seen.dicts);
    std::copy(tags, tags + 4, seen.tags);
    seen.modules[0] = bound_binascii.get();
    seen.modules[1] = func_module.get();
    seen.modules[2] = sm3_module.get();
    seen.sm3_hash = sm3_hash.get();
    seen.random_hex_own = random_hex_own;
    seen.generation = py::g_state_generation.load(std::memory_order_acquire);
    seen.interp = PyInterpreterState_Get();
    return true;
  }
  if (draw && !seen.random_hex_own) return false;
  return sm3::hash_path_is_own(*reinterpret_cast<Function*>(seen.sm3_hash));
}

// The identity block's text, when every piece of it is plain text; false otherwise (raises only
// when a lookup raises).
bool identity_text(PyObject* self, IdentityText& out) {
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  if (!PyDict_CheckExact(table.get())) return false;
  Ref pk = py::attr(self, VORKA_NAME("public_key"));
  out.n = 0;
  const Ascii identity{kIdentity, static_cast<Py_ssize_t>(sizeof kIdentity - 1), true};
  if (!out.append(identity)) return false;
  for (Entry e : {Entry::A, Entry::B, Entry::G}) {
    Ref part = py::lookup(table.get(), entry_name(e));
    if (!out.append(ascii(part.get()))) return false;
  }
  return out.append(ascii(pk.get()));
}

// Z, the SM3 digest of the identity block given as text; false when the text is not an even
// number of hexadecimal digits (a2b_hex refuses it). The block is public and the same call after
// call for one key, so each thread remembers its last one. Runs no Python code.
bool identity_digest(const IdentityText& text, uint8_t za[32]) {
  thread_local struct {
    char text[kIdentityMax];
    size_t n;
    uint8_t za[32];
  } last{};
  if (last.n != 0 && last.n == text.n && std::memcmp(last.text, text.s, text.n) == 0) {
    std::memcpy(za, last.za, 32);
    return true;
  }
  uint8_t block[kIdentityMax / 2];
  if (text.n % 2 || !vorka::crypto::hex_to_bytes(text.s, text.n / 2, block)) return false;
  vorka::sm3::hash(block, text.n / 2, za);
  std::memcpy(last.text, text.s, text.n);
  last.n = text.n;
  std::memcpy(last.za, za, 32);
  return true;
}

// SM3(Z || message): what _sm3_z gives for the message, as bytes.
void message_digest(const uint8_t za[32], const uint8_t* msg, size_t len, uint8_t digest[32]) {
  vorka::sm3::Hasher h;
  h.update(za, 32);
  h.update(msg, len);
  h.digest(digest);
}

bool sm3_z_native(Function& f, PyObject* self, PyObject* data, uint8_t digest[32]) {
  if (!py::is_bytes_like(data)) return false;
  IdentityText text;
  uint8_t za[32];
  Ref record = startup_record();
  if (!digest_bindings_are_own(f, record.get(), false) || !identity_text(self, text) || !identity_digest(text, za))
    return false;
  const uint8_t* bytes;
  size_t len;
  if (!py::bytes_data(data, &bytes, &len)) return false;  // after the lookups, which can run code
  message_digest(za, bytes, len, digest);
  return true;
}

Ref sm3_z_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *data = a[1];
  uint8_t digest[32];
  if (sm3_z_native(f, self, data, digest)) return py::hex_text(digest, 32);
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref z = py::ok(PyUnicode_FromString(kIdentity));
  for (const char* key : {"a", "b", "g"}) {
    Ref part = entry(table.get(), key);
    z = py::add(z, part);
  }
  Ref pk = py::attr(self, VORKA_NAME("public_key"));
  z = py::add(z, pk);
  Ref binascii = VORKA_GLOBAL(f, "binascii");
  Ref zb = py::call_method(binascii.get(), VORKA_NAME("a2b_hex"), {z.get()});
  Ref sm3_hash = py::attr(VORKA_GLOBAL(f, "sm3").get(), VORKA_NAME("sm3_hash"));
  Ref z_list = py::call_method(VORKA_GLOBAL(f, "func").get(), VORKA_NAME("bytes_to_list"), {zb.get()});
  Ref za = py::call(sm3_hash, {z_list.get()});
  Ref data_hex = py::call_method(data, VORKA_NAME("hex"), {});
  Ref m = py::add(za, data_hex);
  Ref utf8 = py::ok(PyUnicode_FromString("utf-8"));
  Ref mb = py::call_method(m.get(), VORKA_NAME("encode"), {utf8.get()});
  Ref raw = py::call_method(VORKA_GLOBAL(f, "binascii").get(), VORKA_NAME("a2b_hex"), {mb.get()});
  Ref lst = py::call_method(VORKA_GLOBAL(f, "func").get(), VORKA_NAME("bytes_to_list"), {raw.get()});
  return py::call_method(VORKA_GLOBAL(f, "sm3").get(), VORKA_NAME("sm3_hash"), {lst.get()});
}

// binascii.a2b_hex(self._sm3_z(data).encode('utf-8')): the 32 digest bytes.
Ref digest_bytes(Function& f, PyObject* self, PyObject* data) {
  Ref z = py::call_method(self, VORKA_NAME("_sm3_z"), {data});
  Ref utf8 = py::ok(PyUnicode_FromString("utf-8"));
  Ref zb = py::call_method(z.get(), VORKA_NAME("encode"), {utf8.get()});
  return py::call_method(VORKA_GLOBAL(f, "binascii"), VORKA_NAME("a2b_hex"), {zb.get()});
}

// ---- sign_with_sm3 in one pass without the GIL -----------------------------------------------
//
// With everything still the package's own, sign_with_sm3 is _sm3_z, a drawn nonce and sign on
// native values: the texts it reads are copied out under the GIL, then the digests, the nonce, the
// key's digits and the arithmetic all run without it, and only the result text is made with it
// again. Threads signing at once then hold the GIL for little more than the call itself.

// The texts one signature reads, copied out of the object.
struct SignInputs {
  IdentityText identity;
  char key[2 * kW + 2];
  size_t key_len = 0;
  char nonce[2 * kW + 2];
  size_t nonce_len = 0;  // 0: draw one
  ~SignInputs() {
    vorka::crypto::wipe(key, sizeof key);
    vorka::crypto::wipe(nonce, sizeof nonce);
  }
};

// Copies a key or nonce text of the length read_scalar reads natively.
bool copy_scalar_text(PyObject* text, char* out, size_t& len) {
  const Ascii a = ascii(text);
  if (!a.ok || a.n == 0 || a.n > static_cast<Py_ssize_t>(2 * kW + 2)) return false;
  len = static_cast<size_t>(a.n);
  std::memcpy(out, a.s, len);
  return true;
}

enum class Pass { Signed, NoSignature, General, NoRandom };

// The native pass: Z, e = SM3(Z || message), d, k (drawn when no nonce was given), and r and s.
// General when some text is not what the native steps read (the general steps then raise or
// read it as the interpreter does). Runs no Python code.
Pass sign_pass(const SignInputs& in, const uint8_t* msg, size_t len, uint8_t r[kW], uint8_t s[kW], int& error) {
  uint8_t za[32], digest[32], e[kW], d[kW], k[kW];
  WipeOnExit wipe_d{d}, wipe_k{k};
  if (!identity_digest(in.identity, za)) return Pass::General;
  message_digest(za, msg, len, digest);
  if (!parse_scalar_text(in.key, in.key_len, d)) return Pass::General;
  if (in.nonce_len) {
    if (!parse_scalar_text(in.nonce, in.nonce_len, k)) return Pass::General;
  } else if (!core::random_scalar(k, core::ScalarUse::Nonce)) {  // as draw_scalar draws it
    error = errno;
    return Pass::NoRandom;
  }
  core::sc_reduce(e, digest);
  return sign_values(e, d, k, r, s) ? Pass::Signed : Pass::NoSignature;
}

// sign_with_sm3 in one native pass into `out`, when every method and function its steps reach is
// the package's own and every text it reads is plain; false (nothing done that anyone can see)
// otherwise.
bool sign_with_sm3_native(Function& f, PyObject* self, PyObject* data, PyObject* nonce, Ref& out) {
  using py::Need;
  const bool draw = nonce == Py_None;
  if (!py::is_bytes_like(data)) return false;
  if (!py::all_own(f, self,
                   {Need::method(VORKA_NAME("_sm3_z"), kSm3Z), Need::method(VORKA_NAME("sign"), kSign),
                    Need::method(VORKA_NAME("_kg"), kKg)}) ||
      !walk_is_own(f, self))
    return false;
  Ref record = startup_record();
  SignInputs in;
  // In the order the steps read them: _sm3_z's table, key and message, then sign's attributes.
  if (!digest_bindings_are_own(f, record.get(), draw) || !identity_text(self, in.identity)) return false;
  // The message as _sm3_z reads it, before sign's lookups, which can run code that changes a
  // bytearray: bytes are immutable, a bytearray's contents are copied.
  const uint8_t* msg;
  size_t len;
  std::vector<uint8_t> copy;
  Ref held = Ref::borrow(data);
  if (!py::bytes_data(data, &msg, &len)) return false;
  if (!PyBytes_CheckExact(data)) {
    copy.assign(msg, msg + len);
    msg = copy.data();
  }
  if (!recommended_object(self, {Entry::P, Entry::G, Entry::N}, true, record.get())) return false;
  Ref key = py::attr(self, VORKA_NAME("private_key"));
  if (!copy_scalar_text(key.get(), in.key, in.key_len)) return false;
  if (!draw && !copy_scalar_text(nonce, in.nonce, in.nonce_len)) return false;
  uint8_t r[kW], s[kW];
  int error = 0;
  Pass pass;
  py::without_gil([&] { pass = sign_pass(in, msg, len, r, s, error); });
  switch (pass) {
    case Pass::General:
      return false;
    case Pass::NoRandom:
      errno = error;
      PyErr_SetFromErrno(PyExc_OSError);
      py::raise();
    case Pass::NoSignature:
      out = none();
      return true;
    case Pass::Signed:
      break;
  }
  out = signature_text(f, self, r, s);
  return true;
}

Ref sign_with_sm3_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *data = a[1];
  if (Ref signature; sign_with_sm3_native(f, self, data, a[2], signature)) return signature;
  Ref sign_data = digest_bytes(f, self, data);
  Ref nonce = Ref::borrow(a[2]);
  if (nonce.get() == Py_None) {
    Ref para_len = py::attr(self, VORKA_NAME("para_len"));
    Ref random_hex = py::attr(VORKA_GLOBAL(f, "func").get(), VORKA_NAME("random_hex"));
    nonce = draw_scalar(self, para_len.get(), random_hex.get(), core::ScalarUse::Nonce);
  }
  return py::call_method(self, VORKA_NAME("sign"), {sign_data.get(), nonce.get()});
}

Ref verify_with_sm3_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *sig = a[1], *data = a[2];
  Ref sign_data = digest_bytes(f, self, data);
  return py::call_method(self, VORKA_NAME("verify"), {sig, sign_data.get()});
}

}  // namespace

const py::FunctionSpec kSign{"sign", "self data K", sign_body,
                             "Sign data with the private key.\n\n"
                             "data: the hash of the message to sign (bytes); K: the random number, "
                             "a hexadecimal text."};
const py::FunctionSpec kVerify{"verify", "self Sign data", verify_body};
const py::FunctionSpec kSm3Z{"_sm3_z", "self data", sm3_z_body,
                             "SM3 digest for SM3-with-SM2 signatures.\n\n"
                             "The SM3-with-SM2 signature is the SM2 signature, under the private "
                             "key, of SM3(Z + message), where Z is the SM3 hash of the identity "
                             "length, the identity, a, b, xG, yG, xA and yA."};
const py::FunctionSpec kSignWithSm3{"sign_with_sm3", "self data random_hex_str", sign_with_sm3_body};
const py::FunctionSpec kVerifyWithSm3{"verify_with_sm3", "self sign data", verify_with_sm3_body};

}  // namespace vorka::modules::sm2
