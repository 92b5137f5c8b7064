// Conversions and checks shared by the SM2 methods.
#include <algorithm>

#include "crypto/hex.h"
#include "modules/func.h"
#include "modules/sm2.h"
#include "modules/sm2_internal.h"
#include "modules/sm3.h"
#include "python/cpython.h"
#include "python/interp.h"

namespace vorka::modules::sm2 {

namespace {

// n + 2, the other multiplier whose walk ends in two equal points.
struct NPlusTwo {
  // The value n + 2 as kW big-endian bytes, filled once at start-up and read only by
  // walk_gives_none.
  uint8_t b[kW];
  // Adds 2 from the last, least significant byte upward, carrying out of each byte. For example, a
  // last byte 0xFF becomes 0x01 with a carry of 1 into the byte before it.
  NPlusTwo() {
    unsigned carry = 2;
    for (int i = kW - 1; i >= 0; --i) {
      const unsigned v = core::kN[i] + carry;
      b[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
  }
};
const NPlusTwo kNPlusTwo;

Ref python_int(const uint8_t v[kW]) { return py::cpython::long_from_be(v, kW); }

// The start-up record: the Bound objects, then the default table's texts by Entry.
constexpr Py_ssize_t kBoundCount = static_cast<Py_ssize_t>(Bound::Count);
// The five texts are stored in the order n, p, g, a, b. is_recommended and affine_point read them
// at kBoundCount + Entry, so the Entry numbering must follow that same order.
constexpr Py_ssize_t kRecordSize = kBoundCount + 5;
PyObject* record_key() { return VORKA_NAME("vorka.core.gmssl.sm2 start-up bindings"); }

}  // namespace

// Returns an empty Ref when this interpreter has stored no record or holds something other than a
// tuple of the expected size. Every caller treats that as "no record" and goes on to parse or
// compare by value.
Ref startup_record() {
  Ref r = py::interp_get(record_key());
  return r && PyTuple_CheckExact(r.get()) && PyTuple_GET_SIZE(r.get()) == kRecordSize ? r : Ref();
}

PyObject* record_binding(PyObject* record, Bound which) {
  return record ? PyTuple_GET_ITEM(record, static_cast<Py_ssize_t>(which)) : nullptr;
}

// Made afresh (a small cost next to the work they serve), so no interpreter reads another's.
Ref value_int(const uint8_t v[kW]) { return python_int(v); }
Ref prime_int() { return python_int(core::kP); }
Ref order_int() { return python_int(core::kN); }

// Must run after the module's imports have bound their names in ns, because a missing name raises
// ImportError. The result is stored per interpreter.
void remember_startup(PyObject* ns, PyObject* default_table) {
  Ref record = py::ok(PyTuple_New(kRecordSize));
  // Indexed by Bound. The null slot is A2bHex, which is read from the Binascii slot already
  // filled, so Binascii must come earlier in Bound's order.
  const char* names[] = {"binascii", nullptr, "unhexlify", "DerSequence", "DerInteger"};
  for (Py_ssize_t i = 0; i < kBoundCount; ++i) {
    Ref v;
    if (i == static_cast<Py_ssize_t>(Bound::A2bHex)) {
      v = py::attr(PyTuple_GET_ITEM(record.get(), static_cast<Py_ssize_t>(Bound::Binascii)), VORKA_NAME("a2b_hex"));
    } else {
      Ref name = py::ok(PyUnicode_InternFromString(names[i]));
      v = py::lookup(ns, name.get());
      if (!v) py::raise(PyExc_ImportError, "sm2: start-up bindings missing");
    }
    // PyTuple_SET_ITEM takes over the released reference.
    PyTuple_SET_ITEM(record.get(), i, v.release());
  }
  const char* keys[5] = {"n", "p", "g", "a", "b"};
  for (Py_ssize_t i = 0; i < 5; ++i) {
    Ref key = py::ok(PyUnicode_InternFromString(keys[i]));
    Ref v = py::lookup(default_table, key.get());
    // A key absent from the table leaves None in its slot.
    PyTuple_SET_ITEM(record.get(), kBoundCount + i, Py_NewRef(v ? v.get() : Py_None));
  }
  py::interp_set(record_key(), record.get());
}

Ref startup_binding(Bound which) {
  Ref r = startup_record();
  return r ? Ref::borrow(PyTuple_GET_ITEM(r.get(), static_cast<Py_ssize_t>(which))) : Ref();
}

// Only an exact str stored as ASCII qualifies, and its data is then one byte per character.
// Anything else gives ok false, and callers fall back to the interpreter's parsing.
Ascii ascii(PyObject* o) {
  Ascii a;
  if (o && PyUnicode_CheckExact(o) && PyUnicode_IS_ASCII(o)) {
    a.s = static_cast<const char*>(PyUnicode_DATA(o));
    a.n = PyUnicode_GET_LENGTH(o);
    a.ok = true;
  }
  return a;
}

// Accepts 1 to 2 * kW digits, placed at the right of out. For example, "1f" gives kW - 1 zero
// bytes and then 0x1f. An empty text, or one that is too long, returns false.
bool parse_hex256(const char* s, size_t n, uint8_t out[kW]) {
  return n > 0 && n <= 2 * kW && vorka::crypto::hex_to_bytes_right(s, n, out, kW);
}

// Writes count values of kW bytes each into one fresh ASCII text of 2 * kW * count digits, filling
// it in place.
Ref hex_fields(const uint8_t* values, int count) {
  Ref s = py::ok(PyUnicode_New(static_cast<Py_ssize_t>(2 * kW) * count, 127));
  vorka::crypto::bytes_to_hex(values, kW * static_cast<size_t>(count), static_cast<char*>(PyUnicode_DATA(s.get())));
  return s;
}

Ref parse_slice(PyObject* text, PyObject* lo, PyObject* hi) {
  Ref part = py::slice(text, lo, hi);
  return py::parse_hex_int(part.get());
}

Ref Num::to_int() const { return native ? python_int(b) : obj; }

// On the ASCII path the bounds are clamped as slicing clamps them. For example, with a text of 100
// digits, lo 64 and hi 128 become 64 and 100, so 36 digits are parsed natively. An empty or
// over-long slice is parsed by the interpreter instead, which raises as int(part, 16) does.
Num read_field(PyObject* text, const Ascii& a, Py_ssize_t lo, Py_ssize_t hi, PyObject* lo_obj,
               PyObject* hi_obj) {
  Num num;
  if (a.ok) {
    lo = std::clamp<Py_ssize_t>(lo, 0, a.n);
    hi = std::clamp<Py_ssize_t>(hi, lo, a.n);
    if (parse_hex256(a.s + lo, static_cast<size_t>(hi - lo), num.b)) {
      num.native = true;
      return num;
    }
    Ref part = py::ok(PyUnicode_Substring(text, lo, hi));
    num.obj = py::parse_hex_int(part.get());
    return num;
  }
  num.obj = parse_slice(text, lo_obj, hi_obj);
  return num;
}

bool parse_scalar_text(const char* s, size_t n, uint8_t out[kW]) {
  if (n == 0 || n > 2 * kW + 2) return false;
  // A 0x prefix reads as two zero digits, so the text is parsed whole either way and nothing
  // branches on its first characters (which are key digits when there is no prefix).
  char digits[2 * kW + 2];
  std::memcpy(digits, s, n);
  int prefix = 0;
  if (n >= 2) {
    prefix = vorka::crypto::ct_in_range(digits[0], '0', '0') & vorka::crypto::ct_in_range(digits[1] | 0x20, 'x', 'x');
    digits[1] = static_cast<char>((prefix & '0') | (~prefix & digits[1]));
  }
  // Without a prefix at most 64 digits; with one, at least one digit after it.
  const int shape_ok = (prefix | -static_cast<int>(n <= 2 * kW)) & ~(prefix & -static_cast<int>(n == 2));
  // One extra byte, because up to 2 * kW + 2 digits are parsed.
  uint8_t wide[kW + 1];
  vorka::crypto::WipeOnExit wipe_wide{wide};
  const bool digits_ok = vorka::crypto::hex_to_bytes_right(digits, n, wide, sizeof wide);
  vorka::crypto::wipe(digits, sizeof digits);
  // Bad digits or a bad shape return false, and read_scalar then parses the text with the
  // interpreter.
  if (!(digits_ok && vorka::crypto::ct_public_value(shape_ok != 0))) return false;
  std::memcpy(out, wide + 1, kW);  // wide[0] is zero: at most 64 digits after a prefix
  return true;
}

// value stays empty on the native path. Otherwise it holds the parsed int, and the result says
// whether that int converted into kW bytes.
bool read_scalar(PyObject* text, uint8_t out[kW], Ref& value) {
  const Ascii a = ascii(text);
  if (a.ok && parse_scalar_text(a.s, static_cast<size_t>(a.n), out)) return true;
  value = py::parse_hex_int(text);  // raises as the steps do
  return int_to_u256(value.get(), out);
}

bool int_to_u256(PyObject* o, uint8_t out[kW]) {
  return o && PyLong_CheckExact(o) && py::cpython::long_to_be(o, out, kW);
}

// With a positive m, the interpreter's mod is non-negative, so a negative o still yields its
// residue.
bool residue(PyObject* o, PyObject* m, uint8_t out[kW]) {
  if (!PyLong_CheckExact(o)) return false;
  Ref r = py::mod(o, m);
  return int_to_u256(r.get(), out);
}

bool is_recommended(PyObject* value, Entry e) { return is_recommended(value, e, startup_record().get()); }

// The identity test first accepts the default table's own text without parsing. After that, values
// compare by number, so a lowercase text of p still matches. A text longer than 2 * kW digits (4 *
// kW for G) does not match even when it has the same value, and the caller then takes the generic
// path.
bool is_recommended(PyObject* value, Entry e, PyObject* record) {
  if (!value) return false;
  if (record && value == PyTuple_GET_ITEM(record, kBoundCount + static_cast<Py_ssize_t>(e)))
    return true;  // the default table's own text
  const Ascii a = ascii(value);
  if (!a.ok) return false;
  uint8_t v[kW];
  if (e == Entry::G) {
    uint8_t y[kW];
    return a.n == 4 * static_cast<Py_ssize_t>(kW) && parse_hex256(a.s, 2 * kW, v) &&
           parse_hex256(a.s + 2 * kW, 2 * kW, y) && u256_equal(v, core::kGx) && u256_equal(y, core::kGy);
  }
  const uint8_t* want = e == Entry::N ? core::kN : e == Entry::P ? core::kP : e == Entry::A ? core::kA : core::kB;
  return parse_hex256(a.s, static_cast<size_t>(a.n), v) && u256_equal(v, want);
}

Ref entry(PyObject* table, const char* key) {
  Ref k = py::ok(PyUnicode_InternFromString(key));
  return py::item(table, k.get());
}

namespace {

// getattr(self, name), or null when the object has no such attribute.
Ref attr_or_null(PyObject* self, PyObject* name) {
  // Only AttributeError counts as absent; any other exception, such as one raised by a property,
  // propagates.
  Ref v = Ref::steal(PyObject_GetAttr(self, name));
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::raise();
    PyErr_Clear();
  }
  return v;
}

}  // namespace

// Any failed check returns false, and the caller then runs the interpreted steps. ecc_a3 == 0
// stands for a = p - 3, which init_body records.
bool recommended_object(PyObject* self, std::initializer_list<Entry> needed, bool need_a3, PyObject* held_record) {
  Ref para_len = attr_or_null(self, VORKA_NAME("para_len"));
  if (!para_len || py::small_value(para_len.get(), 1 << 20) != 2 * static_cast<long long>(kW)) return false;
  if (need_a3) {
    Ref a3 = attr_or_null(self, VORKA_NAME("ecc_a3"));
    if (!a3 || py::small_value(a3.get(), 1) != 0) return false;
  }
  Ref table = attr_or_null(self, VORKA_NAME("ecc_table"));
  if (!table || !PyDict_CheckExact(table.get())) return false;
  Ref record = held_record ? Ref::borrow(held_record) : startup_record();  // held: a key's __eq__ can run code
  for (Entry e : needed)
    if (!is_recommended(py::lookup(table.get(), entry_name(e)).get(), e, record.get())) return false;
  return true;
}

PyObject* entry_name(Entry e) {
  switch (e) {
    case Entry::N: return VORKA_NAME("n");
    case Entry::P: return VORKA_NAME("p");
    case Entry::G: return VORKA_NAME("g");
    case Entry::A: return VORKA_NAME("a");
    case Entry::B: return VORKA_NAME("b");
  }
  return nullptr;
}

// Every other case calls random_hex(para_len) as it is bound, including a missing or non-dict
// ecc_table and an order other than the recommended one.
Ref draw_scalar(PyObject* self, PyObject* para_len, PyObject* random_hex, core::ScalarUse use) {
  if (py::is_own(random_hex, func::kRandomHex) && py::small_value(para_len, 1 << 20) == 2 * static_cast<long long>(kW)) {
    Ref table = attr_or_null(self, VORKA_NAME("ecc_table"));
    if (table && PyDict_CheckExact(table.get()) &&
        is_recommended(py::lookup(table.get(), VORKA_NAME("n")).get(), Entry::N))
      return func::random_scalar_hex(use);
  }
  return py::call(random_hex, {para_len});
}

// All three must resolve on self to the package's own functions. Overriding any one of them sends
// the caller to the interpreted path.
bool walk_is_own(Function& f, PyObject* self) {
  using py::Need;
  return py::all_own(f, self,
                     {Need::method(VORKA_NAME("_double_point"), kDoublePoint),
                      Need::method(VORKA_NAME("_add_point"), kAddPoint),
                      Need::method(VORKA_NAME("_convert_jacb_to_nor"), kConvert)});
}

// Otherwise the text needs exactly 4 * kW ASCII digits, and the two coordinates must lie on the
// curve.
bool affine_point(PyObject* text, uint8_t out[2 * kW]) {
  Ref record = startup_record();
  if (record && text == PyTuple_GET_ITEM(record.get(), kBoundCount + static_cast<Py_ssize_t>(Entry::G))) {
    std::memcpy(out, core::kGx, kW);  // the default table's own text of G: parsed at startup
    std::memcpy(out + kW, core::kGy, kW);
    return true;
  }
  const Ascii a = ascii(text);
  return a.ok && a.n == 4 * static_cast<Py_ssize_t>(kW) && parse_hex256(a.s, 2 * kW, out) &&
         parse_hex256(a.s + 2 * kW, 2 * kW, out + kW) && core::on_curve(out);
}

// Left unreduced: c1_on_table_curve takes (y^2 - rhs) mod p.
Ref curve_rhs(const Ref& x, const Ref& a, const Ref& b) {
  Ref x2 = py::mul(x, x);
  Ref x3 = py::mul(x2, x);
  Ref ax = py::mul(a, x);
  Ref x3_ax = py::add(x3, ax);
  return py::add(x3_ax, b);
}

// Uses | rather than ||, so all three comparisons run whatever the key is.
bool walk_gives_none(const uint8_t k[kW]) {
  return u256_is_zero(k) | u256_equal(k, core::kN) | u256_equal(k, kNPlusTwo.b);
}

// An int that does not fit kW bytes is reduced to its low 8 * kW bits with &. For example, 2^(8 *
// kW) + 5 gives 5. A non-int returns false.
bool walk_bits(PyObject* k, uint8_t out[kW]) {
  if (!PyLong_CheckExact(k)) return false;
  if (py::cpython::long_to_be(k, out, kW)) return true;
  uint8_t ones[kW];
  std::memset(ones, 0xFF, kW);
  Ref mask = python_int(ones);
  Ref low = py::bit_and(k, mask);
  return py::cpython::long_to_be(low.get(), out, kW);
}

// Every byte is ORed in, with no early exit.
bool u256_is_zero(const uint8_t a[kW]) {
  uint8_t acc = 0;
  for (size_t i = 0; i < kW; ++i) acc |= a[i];
  return acc == 0;
}

bool u256_equal(const uint8_t a[kW], const uint8_t b[kW]) { return vorka::crypto::ct_equal(a, b, kW); }

// memcmp on big-endian bytes orders them as numbers.
bool u256_less(const uint8_t a[kW], const uint8_t b[kW]) { return std::memcmp(a, b, kW) < 0; }

// A short input is right-aligned in zeros before sc_reduce; for example, 3 bytes fill the last
// three of v. Empty input reduces zero.
void bytes_mod_n(const uint8_t* data, size_t len, uint8_t out[kW]) {
  if (len <= kW) {
    uint8_t v[kW] = {};
    std::memcpy(v + kW - len, data, len);
    core::sc_reduce(out, v);
    return;
  }
  // Longer values (public data): the interpreter's division is linear in the length.
  Ref e = py::cpython::long_from_be(data, len);
  Ref n = order_int();
  Ref r = py::mod(e, n);
  if (!py::cpython::long_to_be(r.get(), out, kW)) py::raise(PyExc_SystemError, "residue out of range");
}

size_t der_signature(const uint8_t r[kW], const uint8_t s[kW], uint8_t der[kDerSignatureMax]) {
  return core::encode_signature(r, s, der);
}

Ref der_signature_text(const uint8_t r[kW], const uint8_t s[kW]) {
  uint8_t der[kDerSignatureMax];
  const size_t n = der_signature(r, s, der);
  return py::hex_text(der, n);
}

// Accepts an even number of ASCII digits, at most 160 (80 bytes). Success means decode_signature
// returned null.
bool parse_der_signature(const Ascii& text, uint8_t r[kW], uint8_t s[kW]) {
  if (!text.ok || text.n % 2 || text.n > 2 * 80) return false;
  uint8_t der[80];
  const size_t n = static_cast<size_t>(text.n / 2);
  if (!vorka::crypto::hex_to_bytes(text.s, n, der)) return false;
  return core::decode_signature(der, n, r, s) == nullptr;
}

// The module name must be bound in the function's globals to an exact module, and its attribute
// must be the package's own function; otherwise the result is empty. Rebinding either one changes
// that.
Ref sibling_own(Function& f, PyObject* module, PyObject* attr, const py::FunctionSpec& spec) {
  Ref mod = py::lookup(f.globals, module);
  if (!mod || !PyModule_CheckExact(mod.get())) return Ref();
  Ref fn = py::lookup(PyModule_GetDict(mod.get()), attr);
  return py::is_own(fn.get(), spec) ? fn : Ref();
}

bool sm3_hash_is_own(Function& f) {
  Ref fn = sibling_own(f, VORKA_NAME("sm3"), VORKA_NAME("sm3_hash"), sm3::kHash);
  return fn && sm3::hash_path_is_own(*reinterpret_cast<Function*>(fn.get()));
}

bool sm3_kdf_is_own(Function& f) {
  Ref fn = sibling_own(f, VORKA_NAME("sm3"), VORKA_NAME("sm3_kdf"), sm3::kKdf);
  // The KDF's own check covers sm3_hash in the same module, which encryption also calls.
  return fn && sm3::kdf_is_own(*reinterpret_cast<Function*>(fn.get()));
}

// True only while the global is the very object recorded at start-up, so rebinding the name makes
// it false.
bool global_is(Function& f, PyObject* name, Bound which) {
  Ref original = startup_binding(which);  // held: the lookup can run code
  return original && py::lookup(f.globals, name).get() == original.get();
}

}  // namespace vorka::modules::sm2
