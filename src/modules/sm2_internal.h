// Shared pieces of vorka.core.gmssl.sm2: the method specs, text and number conversions, the
// checks that decide whether the native curve code may serve, and the point formulas written
// once over a field type, instantiated natively (the recommended prime) and over Python ints
// (any other table).
#pragma once
#include <cstdint>
#include <cstring>

#include "crypto/common.h"
#include "crypto/sm2/sm2.h"
#include "crypto/sm2/sm2_asn1.h"
#include "python/convert.h"
#include "python/function.h"
#include "python/num.h"
#include "python/own.h"

namespace vorka::modules::sm2 {

using py::Function;
using py::Ref;
namespace core = vorka::sm2;
constexpr size_t kW = core::kBytes;  // bytes of one coordinate or scalar

extern const py::FunctionSpec kInit, kKg, kDoublePoint, kAddPoint, kConvert, kVerify, kSign,
    kEncrypt, kDecrypt, kSm3Z, kSignWithSm3, kVerifyWithSm3, kRecover;

// ---- texts -----------------------------------------------------------------------------------

// The characters of an exact, ASCII-only str (ok is false for anything else).
struct Ascii {
  const char* s = nullptr;
  Py_ssize_t n = 0;
  bool ok = false;
};
Ascii ascii(PyObject* o);

// 1 to 64 plain hexadecimal digits (either case) as a 32-byte big-endian value.
bool parse_hex256(const char* s, size_t n, uint8_t out[kW]);
// `count` values of 32 bytes each as one text of 64 * count digits.
Ref hex_fields(const uint8_t* values, int count);

// int(text, 16) of text[lo:hi], sliced the way the interpreter slices.
Ref parse_slice(PyObject* text, PyObject* lo, PyObject* hi);

// ---- values as native bytes or Python ints ---------------------------------------------------

// A number that was read from a text: native when it came from plain digits that fit in 256
// bits, otherwise the Python int the interpreter's int() made of it.
struct Num {
  Ref obj;
  uint8_t b[kW] = {};
  bool native = false;
  Ref to_int() const;  // the value as a Python int
};
// int(text[lo:hi], 16), natively when text is ASCII and that slice is plain digits. The bounds
// are machine indexes already clipped to the text by the caller when `a` is set.
Num read_field(PyObject* text, const Ascii& a, Py_ssize_t lo, Py_ssize_t hi, PyObject* lo_obj,
               PyObject* hi_obj);
// The Python int of a 256-bit value, and the recommended curve's p and n as Python ints.
Ref value_int(const uint8_t v[kW]);
Ref prime_int();
Ref order_int();
// A key or nonce text as int(text, 16) reads it, into 32 bytes: natively (in constant time) when
// it is 1 to 64 digits with or without a 0x prefix, else through int() itself, which raises as the
// steps do. False when the value is not in 0..2^256-1; its Python int is then in `value`.
bool read_scalar(PyObject* text, uint8_t out[kW], Ref& value);
// The native part of read_scalar, on characters copied out of the text: false (a public outcome)
// when they are not 1 to 64 hexadecimal digits with or without a 0x prefix. Runs no Python code.
bool parse_scalar_text(const char* s, size_t n, uint8_t out[kW]);
// A non-negative exact int below 2^256 as bytes; false for anything else.
bool int_to_u256(PyObject* o, uint8_t out[kW]);
// The value of an exact int modulo m (a Python int) as bytes; false when the remainder does not
// fit (m is not a 256-bit modulus) or `o` is not an exact int.
bool residue(PyObject* o, PyObject* m, uint8_t out[kW]);

// ---- the recommended curve -------------------------------------------------------------------

enum class Entry { N, P, G, A, B };
// True when `value` (a table entry) is a text that int(value, 16) reads as the recommended
// curve's value (for G, both coordinates). Runs no Python code.
bool is_recommended(PyObject* value, Entry e);
// The same against the start-up record (startup_record(), may be null) the caller already holds.
bool is_recommended(PyObject* value, Entry e, PyObject* record);
// The table key of an entry (interned, owned by the interpreter's name table).
PyObject* entry_name(Entry e);
// table[key] as the interpreter's subscription gives it.
Ref entry(PyObject* table, const char* key);

// self.para_len is the exact int 64, self.ecc_a3 an exact int = 0 (mod p) and
// self.ecc_table an exact dict whose entries `needed` are the recommended curve's values: the
// native curve code computes exactly what the formulas compute. Raises only when an attribute
// lookup or a dictionary lookup raises something other than AttributeError/KeyError.
// `record`: the start-up record when the caller holds it already.
bool recommended_object(PyObject* self, std::initializer_list<Entry> needed, bool need_a3 = true,
                        PyObject* record = nullptr);

// The ownership needs of the walk (_kg and the three point operations it calls).
bool walk_is_own(Function& f, PyObject* self);

// The 64 plain digits of an affine point text of exactly 128 characters, on the recommended
// curve; false for anything else.
bool affine_point(PyObject* text, uint8_t out[2 * kW]);

// The walk's corner cases, for a multiplier k (taken modulo 2^256) of a point of order n: the
// walk reads no set bit (0), or ends adding two equal or opposite points (n and n + 2).
bool walk_gives_none(const uint8_t k[kW]);
// The low 256 bits of an exact int (any sign), as the walk reads them; false when `k` is not an
// exact int.
bool walk_bits(PyObject* k, uint8_t out[kW]);

// x^3 + a x + b on Python ints, unreduced: ((x * x) * x + a * x) + b, one operation at a time in
// that order.
Ref curve_rhs(const Ref& x, const Ref& a, const Ref& b);

// ---- fields ----------------------------------------------------------------------------------

// Arithmetic modulo the recommended prime on native elements.
struct NativeField {
  using T = core::Fe;
  T mul(const T& a, const T& b) const { T r; core::fe_mul(r, a, b); return r; }
  T add(const T& a, const T& b) const { T r; core::fe_add(r, a, b); return r; }
  T sub(const T& a, const T& b) const { T r; core::fe_sub(r, a, b); return r; }
  T times(const T& a, unsigned k) const {
    T c; core::fe_from_u64(c, k);
    return mul(a, c);
  }
  T half(const T& a) const { T r; core::fe_half(r, a); return r; }
};

// The same operations on Python ints, each reduced with the floor modulo of p, exactly as the
// formulas are written for any table.
struct PyField {
  Ref p;
  using T = Ref;
  T mul(const T& a, const T& b) const { return reduce(py::mul(a, b)); }
  T add(const T& a, const T& b) const { return reduce(py::add(a, b)); }
  T sub(const T& a, const T& b) const { return reduce(py::sub(a, b)); }
  T times(const T& a, unsigned k) const { return reduce(py::mul(a, static_cast<long long>(k))); }
  // Half of a residue: (a + p) >> 1 when a is odd, a >> 1 when it is even.
  T half(const T& a) const {
    Ref low_bit = py::bit_and(a, 1);
    if (!py::truth(low_bit)) return py::rshift(a, 1);
    Ref sum = py::add(a, p);
    return py::rshift(sum, 1);
  }
  T reduce(const T& a) const { return py::mod(a, p); }
};

// Jacobian doubling with M = 3(x^2 - z^4) + (a + 3) z^4: the steps fix the representative.
template <class F>
void double_formula(const F& f, const typename F::T& x1, const typename F::T& y1,
                    const typename F::T& z1, const typename F::T& a3, typename F::T out[3]) {
  using T = typename F::T;
  T t6 = f.mul(z1, z1);
  T t2 = f.mul(y1, y1);
  T t3 = f.add(x1, t6);
  T t4 = f.sub(x1, t6);
  T t1 = f.mul(t3, t4);
  t3 = f.mul(y1, z1);
  t4 = f.times(t2, 8);
  T t5 = f.mul(x1, t4);
  t1 = f.times(t1, 3);
  t6 = f.mul(t6, t6);
  t6 = f.mul(a3, t6);
  t1 = f.add(t1, t6);
  out[2] = f.add(t3, t3);
  t3 = f.mul(t1, t1);
  t2 = f.mul(t2, t4);
  out[0] = f.sub(t3, t5);
  t4 = f.sub(f.add(t5, f.half(t5)), t3);
  t1 = f.mul(t1, t4);
  out[1] = f.sub(t1, t2);
}

// Jacobian (X1, Y1, Z1) plus affine (x2, y2); equal or opposite points give Z3 = 0.
template <class F>
void add_formula(const F& f, const typename F::T& X1, const typename F::T& Y1,
                 const typename F::T& Z1, const typename F::T& x2, const typename F::T& y2,
                 typename F::T out[3]) {
  using T = typename F::T;
  T t1 = f.mul(Z1, Z1);
  T t2 = f.mul(y2, Z1);
  T t3 = f.mul(x2, t1);
  t1 = f.mul(t1, t2);
  t2 = f.sub(t3, X1);
  t3 = f.add(t3, X1);
  T t4 = f.mul(t2, t2);
  t1 = f.sub(t1, Y1);
  out[2] = f.mul(Z1, t2);
  t2 = f.mul(t2, t4);
  t3 = f.mul(t3, t4);
  T t5 = f.mul(t1, t1);
  t4 = f.mul(X1, t4);
  out[0] = f.sub(t5, t3);
  t2 = f.mul(Y1, t2);
  t3 = f.sub(t4, out[0]);
  t1 = f.mul(t1, t3);
  out[1] = f.sub(t1, t2);
}

// ---- scalars ---------------------------------------------------------------------------------

// Big-endian 256-bit helpers for public values.
bool u256_is_zero(const uint8_t a[kW]);
bool u256_equal(const uint8_t a[kW], const uint8_t b[kW]);  // constant time
bool u256_less(const uint8_t a[kW], const uint8_t b[kW]);

// e, the integer of some bytes, modulo n, as bytes.
void bytes_mod_n(const uint8_t* data, size_t len, uint8_t out[kW]);

// The DER of SEQUENCE { INTEGER r, INTEGER s } for values below 2^256: its bytes (returns the
// count) and its hexadecimal text.
constexpr size_t kDerSignatureMax = core::kSignatureDerMax;
size_t der_signature(const uint8_t r[kW], const uint8_t s[kW], uint8_t out[kDerSignatureMax]);
Ref der_signature_text(const uint8_t r[kW], const uint8_t s[kW]);
// Reads a DER text of exactly SEQUENCE { INTEGER, INTEGER } with minimal encodings of
// non-negative values below 2^256; false for anything else (the general decoder decides then).
bool parse_der_signature(const Ascii& text, uint8_t r[kW], uint8_t s[kW]);

// The objects the module bound at start-up (binascii, its a2b_hex, unhexlify, DerSequence,
// DerInteger), which the native paths compare the module's bindings against, and the texts of
// the default table. Kept per interpreter: each has its own modules and its own objects.
enum class Bound { Binascii, A2bHex, Unhexlify, DerSequence, DerInteger, Count };
// Records them from the namespace and the default table, at start-up.
void remember_startup(PyObject* ns, PyObject* default_table);
// The object recorded at start-up, or null when there is none.
Ref startup_binding(Bound which);
// The whole start-up record (the Bound objects, then the default table's texts), or null: for
// callers that read several entries of it.
Ref startup_record();
PyObject* record_binding(PyObject* record, Bound which);
// The package's own function `spec` reached as <module>.<attr> through this module's binding of
// the sibling module, or null when that binding or that function was replaced.
Ref sibling_own(Function& f, PyObject* module, PyObject* attr, const py::FunctionSpec& spec);
// SM3 through the sibling module: sm3.sm3_hash (and for the KDF sm3.sm3_kdf) still the package's
// own, with everything they rely on.
bool sm3_hash_is_own(Function& f);
bool sm3_kdf_is_own(Function& f);
// True when the module still binds `name` to the object it bound at start-up.
bool global_is(Function& f, PyObject* name, Bound which);

}  // namespace vorka::modules::sm2
