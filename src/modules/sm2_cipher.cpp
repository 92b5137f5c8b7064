// Public-key encryption: encrypt and decrypt, ciphertext C1 C2 C3 (mode 0) or C1 C3 C2 (mode 1).
//
// Natively, when the walk, the SM3 functions and the nonce source are the package's own and the
// table holds the recommended curve; otherwise the same steps on Python texts and ints, with
// every call made through the object and the sibling modules.
#include <vector>

#include "crypto/sm3/sm3.h"
#include "modules/func.h"
#include "modules/sm2_internal.h"
#include "python/cpython.h"
#include "python/gil.h"

namespace vorka::modules::sm2 {
namespace {

using vorka::crypto::WipeOnExit;

constexpr size_t kC3 = 32;  // the SM3 check value

// out = in XOR KDF(x2 || y2, len) and c3 = SM3(x2 || plain || y2), where `plain` is `in` when
// encrypting and `out` when decrypting. Returns false when the key stream is all zero.
bool mask_and_check(const uint8_t xy[2 * kW], const uint8_t* in, uint8_t* out, size_t len,
                    bool encrypting, uint8_t c3[kC3]) {
  std::vector<uint8_t> t(len);
  WipeOnExit wipe_t{t.data(), t.size()};
  vorka::sm3::kdf(xy, 2 * kW, t.data(), len);
  uint8_t any = 0;
  for (size_t i = 0; i < len; ++i) any |= t[i];
  // An all-zero key stream is refused, which the caller shows: public by design.
  if (!vorka::crypto::ct_public_value(any != 0)) return false;
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(in[i] ^ t[i]);
  std::vector<uint8_t> block(len + 2 * kW);
  WipeOnExit wipe_block{block.data(), block.size()};
  std::memcpy(block.data(), xy, kW);
  std::memcpy(block.data() + kW, encrypting ? in : out, len);
  std::memcpy(block.data() + kW + len, xy + kW, kW);
  vorka::sm3::hash(block.data(), block.size(), c3);
  return true;
}

bool cipher_is_own(Function& f, PyObject* self, std::initializer_list<Entry> entries) {
  return py::need_holds(f, self, py::Need::method(VORKA_NAME("_kg"), kKg)) && walk_is_own(f, self) &&
         sm3_kdf_is_own(f) && recommended_object(self, entries);
}

// ---- encrypt ---------------------------------------------------------------------------------

// '%s%s%s' % (a, b, c), as a fresh text.
Ref join3(PyObject* a, PyObject* b, PyObject* c) {
  Ref fmt = py::ok(PyUnicode_FromString("%s%s%s"));
  Ref args = py::ok(PyTuple_Pack(3, a, b, c));
  return py::ok(PyUnicode_Format(fmt.get(), args.get()));
}

Ref fromhex(PyObject* text) {
  return py::call_method(reinterpret_cast<PyObject*>(&PyBytes_Type), VORKA_NAME("fromhex"), {text});
}

// Wipes a text or bytes that holds a secret (the shared point, the key stream, a tentative
// plaintext) and drops it, when this reference is the only one: nobody else can see it change.
void wipe_if_sole(Ref& o) {
  PyObject* p = o.get();
  if (!p || Py_REFCNT(p) != 1) return;
  if (PyUnicode_CheckExact(p) && PyUnicode_IS_COMPACT_ASCII(p) && !PyUnicode_CHECK_INTERNED(p))
    vorka::crypto::wipe(PyUnicode_DATA(p), static_cast<size_t>(PyUnicode_GET_LENGTH(p)));
  else if (PyBytes_CheckExact(p))
    vorka::crypto::wipe(PyBytes_AS_STRING(p), static_cast<size_t>(PyBytes_GET_SIZE(p)));
  else if (PyList_CheckExact(p))
    return;  // its items are shared small ints
  o = Ref();
}

// t = sm3.sm3_kdf(xy.encode('utf8'), length / 2), and the test of t read as an integer.
Ref key_stream(Function& f, PyObject* xy, Py_ssize_t length, bool* zero) {
  Ref utf8 = py::ok(PyUnicode_FromString("utf8"));
  Ref z = py::call_method(xy, VORKA_NAME("encode"), {utf8.get()});
  Ref half = py::truediv(length, 2);
  Ref kdf = py::attr(VORKA_GLOBAL(f, "sm3").get(), VORKA_NAME("sm3_kdf"));
  Ref t = py::call(kdf, {z.get(), half.get()});
  wipe_if_sole(z);
  Ref t_int = py::parse_hex_int(t.get());
  *zero = py::compare(t_int, 0, Py_EQ);
  return t;
}

// '%0*x' % (width, int(a, 16) ^ int(b, 16)).
Ref xor_text(PyObject* a, PyObject* b, Py_ssize_t width) {
  Ref fmt1 = py::ok(PyUnicode_FromString("%%0%dx"));
  Ref w = py::integer(width);
  Ref form = py::ok(PyUnicode_Format(fmt1.get(), w.get()));
  Ref va = py::parse_hex_int(a);
  Ref vb = py::parse_hex_int(b);
  Ref v = py::bit_xor(va, vb);
  return py::ok(PyUnicode_Format(form.get(), v.get()));
}

// sm3.sm3_hash of the byte list of bytes.fromhex(x2 + text + y2).
Ref check_value(Function& f, PyObject* x2, PyObject* text, PyObject* y2) {
  Ref joined = join3(x2, text, y2);
  Ref raw = fromhex(joined.get());
  wipe_if_sole(joined);
  Ref lst = py::ok(PySequence_List(raw.get()));
  wipe_if_sole(raw);
  return py::call_method(VORKA_GLOBAL(f, "sm3").get(), VORKA_NAME("sm3_hash"), {lst.get()});
}

// Everything after the nonce is drawn, on Python texts.
Ref encrypt_with_nonce(Function& f, PyObject* self, PyObject* msg, PyObject* k_text) {
  Ref k = py::parse_hex_int(k_text);
  Ref kg = py::attr(self, VORKA_NAME("_kg"));
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref g = entry(table.get(), "g");
  Ref c1 = py::call(kg, {k.get(), g.get()});
  Ref kg2 = py::attr(self, VORKA_NAME("_kg"));
  Ref pk = py::attr(self, VORKA_NAME("public_key"));
  Ref xy = py::call(kg2, {k.get(), pk.get()});
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  Ref zero = py::integer(0);
  Ref x2 = py::slice(xy.get(), zero.get(), para_len.get());
  Ref len2 = py::mul(2, para_len);
  Ref y2 = py::slice(xy.get(), para_len.get(), len2.get());
  const Py_ssize_t ml = py::length(msg);
  bool t_zero;
  Ref t = key_stream(f, xy.get(), ml, &t_zero);
  if (t_zero) return py::none();
  Ref c2 = xor_text(msg, t.get(), ml);
  Ref c3 = check_value(f, x2.get(), msg, y2.get());
  if (py::truth(py::attr(self, VORKA_NAME("mode")))) return fromhex(join3(c1.get(), c3.get(), c2.get()).get());
  return fromhex(join3(c1.get(), c2.get(), c3.get()).get());
}

Ref encrypt_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *data = a[1];
  if ((PyBytes_CheckExact(data) || PyByteArray_CheckExact(data)) &&
      sibling_own(f, VORKA_NAME("func"), VORKA_NAME("random_hex"), func::kRandomHex) &&
      cipher_is_own(f, self, {Entry::P, Entry::G})) {
    Ref pk = py::attr(self, VORKA_NAME("public_key"));
    uint8_t pb[2 * kW];
    py::ByteView in;  // pins a bytearray while the GIL is released
    if (affine_point(pk.get(), pb) && in.open(data) && in.size() > 0) {
      const bool mode = py::truth(py::attr(self, VORKA_NAME("mode")));
      uint8_t k[kW], c1[2 * kW], xy[2 * kW], c3[kC3];
      WipeOnExit wipe_k{k}, wipe_xy{xy};
      // A nonce in 1..n-1, as the 64 digits random_hex would give (see draw_scalar).
      if (!core::random_scalar(k, core::ScalarUse::Nonce)) {
        PyErr_SetFromErrno(PyExc_OSError);
        py::raise();
      }
      const size_t len = in.size();
      Ref out = py::ok(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(2 * kW + kC3 + len)));
      auto* dst = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get()));
      bool ok = false;
      // Two scalar multiplications: worth releasing the GIL for, whatever the length.
      py::without_gil([&] {
        core::mul_base(k, c1);
        core::mul_point(k, pb, xy);
        uint8_t* c2 = dst + 2 * kW + (mode ? kC3 : 0);
        ok = mask_and_check(xy, in.data(), c2, len, true, c3);
      });
      if (!ok) return py::none();
      std::memcpy(dst, c1, 2 * kW);
      std::memcpy(dst + 2 * kW + (mode ? 0 : len), c3, kC3);
      return out;
    }
  }
  Ref msg = py::call_method(data, VORKA_NAME("hex"), {});
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  Ref k = py::call_method(VORKA_GLOBAL(f, "func"), VORKA_NAME("random_hex"), {para_len.get()});
  return encrypt_with_nonce(f, self, msg.get(), k.get());
}

// ---- decrypt ---------------------------------------------------------------------------------

// Whether C1 (a text of 2 * para_len digits) is a point of the table's curve: coordinates in
// [0, p) satisfying y^2 = x^3 + ax + b. A ciphertext whose C1 is not must never reach the
// private key: multiplying chosen off-curve points would reveal it.
bool c1_on_table_curve(PyObject* self, PyObject* c1, PyObject* para_len, PyObject* len2) {
  Ref zero = py::integer(0);
  Ref x = parse_slice(c1, zero.get(), para_len);
  Ref y = parse_slice(c1, para_len, len2);
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref p = py::parse_hex_int(entry(table.get(), "p").get());
  Ref a = py::parse_hex_int(entry(table.get(), "a").get());
  Ref b = py::parse_hex_int(entry(table.get(), "b").get());
  for (const Ref* v : {&x, &y})
    if (py::compare(v->get(), zero.get(), Py_LT) || py::compare(v->get(), p.get(), Py_GE)) return false;
  Ref rhs = curve_rhs(x, a, b);
  Ref y2 = py::mul(y, y);
  Ref diff = py::sub(y2, rhs);
  Ref residue = py::mod(diff, p);
  return py::compare(residue, 0, Py_EQ);
}

// Constant-time comparison of the recomputed check value with C3 when both are plain texts.
bool same_check_value(PyObject* u, PyObject* c3) {
  const Ascii a = ascii(u), b = ascii(c3);
  if (a.ok && b.ok) return a.n == b.n && vorka::crypto::ct_equal(a.s, b.s, static_cast<size_t>(a.n));
  return py::compare(u, c3, Py_EQ);
}

Ref decrypt_exact(Function& f, PyObject* self, PyObject* data) {
  Ref h = py::call_method(data, VORKA_NAME("hex"), {});
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  Ref zero = py::integer(0);
  Ref len2 = py::mul(2, para_len);
  Ref len3 = py::add(len2, 64);
  Ref c1 = py::slice(h.get(), zero.get(), len2.get());
  Ref c2, c3;
  if (py::truth(py::attr(self, VORKA_NAME("mode")))) {
    c3 = py::slice(h.get(), len2.get(), len3.get());
    c2 = py::slice(h.get(), len3.get(), nullptr);
  } else {
    Ref stop = py::sub(py::length(h.get()), 64);
    c2 = py::slice(h.get(), len2.get(), stop.get());
    Ref start = py::integer(-64);
    c3 = py::slice(h.get(), start.get(), nullptr);
  }
  // C1 must be a point of the curve before the key is read: one too short to be a point included.
  Ref c1_len = py::integer(py::length(c1.get()));
  if (!py::compare(c1_len.get(), len2.get(), Py_EQ) || !c1_on_table_curve(self, c1.get(), para_len.get(), len2.get()))
    return py::none();
  Ref key = py::attr(self, VORKA_NAME("private_key"));
  Ref d = py::parse_hex_int(key.get());
  Ref xy = py::call_method(self, VORKA_NAME("_kg"), {d.get(), c1.get()});
  Ref x2 = py::slice(xy.get(), zero.get(), para_len.get());
  Ref y2 = py::slice(xy.get(), para_len.get(), len2.get());
  const Py_ssize_t cl = py::length(c2.get());
  bool t_zero;
  Ref t = key_stream(f, xy.get(), cl, &t_zero);
  wipe_if_sole(xy);
  if (t_zero) return py::none();
  Ref m = xor_text(c2.get(), t.get(), cl);
  wipe_if_sole(t);
  Ref u = check_value(f, x2.get(), m.get(), y2.get());
  wipe_if_sole(x2);
  wipe_if_sole(y2);
  if (!same_check_value(u.get(), c3.get())) {
    wipe_if_sole(m);  // the tentative plaintext never leaves
    return py::none();
  }
  Ref out = fromhex(m.get());
  wipe_if_sole(m);
  return out;
}

Ref decrypt_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *data = a[1];
  if ((PyBytes_CheckExact(data) || PyByteArray_CheckExact(data)) &&
      cipher_is_own(f, self, {Entry::P, Entry::A, Entry::B})) {
    const bool mode = py::truth(py::attr(self, VORKA_NAME("mode")));
    py::ByteView in;  // pins a bytearray: the lookups below cannot resize it
    if (in.open(data)) {
      const uint8_t* c = in.data();
      // C1 is checked before the key is read: a ciphertext too short to hold a point, or whose
      // C1 is not on the curve, is refused (multiplying chosen points would reveal the key).
      if (in.size() < 2 * kW || !core::on_curve(c)) return py::none();
      Ref key = py::attr(self, VORKA_NAME("private_key"));
      const Ascii ka = ascii(key.get());
      uint8_t d[kW];
      WipeOnExit wipe_d{d};
      // Whether the key is one of the three the walk cannot multiply by (0, n, n + 2) is public:
      // such a key decrypts nothing.
      if (ka.ok && parse_hex256(ka.s, static_cast<size_t>(ka.n), d) &&
          !vorka::crypto::ct_public_value(walk_gives_none(d))) {
        // An empty C2 gives an empty key stream, which int('', 16) refuses.
        if (in.size() <= 2 * kW + kC3) return py::parse_hex_int(py::ok(PyUnicode_New(0, 127)).get());
        const size_t len = in.size() - 2 * kW - kC3;
        const uint8_t* c3 = c + 2 * kW + (mode ? 0 : len);
        const uint8_t* c2 = c + 2 * kW + (mode ? kC3 : 0);
        Ref out = py::ok(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(len)));
        auto* dst = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get()));
        uint8_t xy[2 * kW], u[kC3];
        WipeOnExit wipe_xy{xy};
        bool ok = false;
        py::without_gil([&] {  // a scalar multiplication, whatever the length
          core::mul_point(d, c, xy);
          ok = mask_and_check(xy, c2, dst, len, false, u);
        });
        // Whether the check value matches is public: the caller gets the plaintext or None.
        if (ok && vorka::crypto::ct_public_value(vorka::crypto::ct_equal(u, c3, kC3))) return out;
        vorka::crypto::wipe(dst, len);  // the tentative plaintext never leaves
        return py::none();
      }
    }
  }
  return decrypt_exact(f, self, data);
}

}  // namespace

const py::FunctionSpec kEncrypt{"encrypt", "self data", encrypt_body};
const py::FunctionSpec kDecrypt{"decrypt", "self data", decrypt_body};

}  // namespace vorka::modules::sm2
