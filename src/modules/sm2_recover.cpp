// Public key recovery from a plain signature and the signed data.
//
// The steps run on Python ints and texts; the scalar multiplications and point operations go
// through the object (and so take the native curve code when it serves), and the modular
// exponentiation and inversion through the sibling module func.
#include "modules/sm2_internal.h"

namespace vorka::modules::sm2 {
namespace {

// Raised when the candidate y, squared modulo p, does not give back g, so no square root was found
// for that x.
[[noreturn]] void not_a_root() {
  py::raise(PyExc_ValueError, "y*y == g (mod p) \xe9\xaa\x8c\xe8\xaf\x81\xe5\xa4\xb1\xe8\xb4\xa5");
}

Ref recover_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *sig = a[1], *data = a[2];
  Ref v = Ref::borrow(a[3]);
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  Ref zero = py::integer(0);
  Ref len2 = py::mul(2, para_len);
  // r and s are int(text, 16) of the first two slices, each para_len digits wide; slicing follows
  // Python rules, so a short signature gives short or empty slices.
  Ref r = parse_slice(sig, zero.get(), para_len.get());
  Ref s = parse_slice(sig, para_len.get(), len2.get());
  Ref sig_len = py::integer(py::length(sig));
  // A signature longer than 2 * para_len carries v as the two digits that follow s, and that value
  // replaces the v argument.
  if (py::compare(sig_len.get(), len2.get(), Py_GT)) {
    Ref v_end = py::add(len2, 2);
    v = parse_slice(sig, len2.get(), v_end.get());
  }
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref n = py::parse_hex_int(entry(table.get(), "n").get());
  Ref p = py::parse_hex_int(entry(table.get(), "p").get());
  Ref hex = py::call_method(data, VORKA_NAME("hex"), {});
  Ref e = py::parse_hex_int(hex.get());
  Ref r_minus_e = py::sub(r, e);
  Ref x = py::mod(r_minus_e, n);
  Ref ca = py::parse_hex_int(entry(table.get(), "a").get());
  Ref cb = py::parse_hex_int(entry(table.get(), "b").get());
  Ref rhs = curve_rhs(x, ca, cb);
  Ref g = py::mod(rhs, p);
  Ref p_minus_3 = py::sub(p, 3);
  Ref quarter = py::floordiv(p_minus_3, 4);
  // u = (p - 3) // 4 + 1, which equals (p + 1) // 4: for p = 11 that is 2 + 1 = 3.
  Ref u = py::add(quarter, 1);
  Ref y = py::call_method(VORKA_GLOBAL(f, "func"), VORKA_NAME("exp_mod"), {g.get(), u.get(), p.get()});
  Ref y2 = py::mul(y, y);
  Ref y2_mod_p = py::mod(y2, p);
  if (py::compare(y2_mod_p.get(), g.get(), Py_NE)) not_a_root();

  Ref results = py::ok(PySet_New(nullptr));
  // With a falsy v, both 27 and 28 are tried, so the set holds up to two keys, and one key when
  // both tries give the same point.
  Ref values = py::truth(v) ? py::ok(PyTuple_Pack(1, v.get()))
                            : py::ok(PyTuple_Pack(2, py::integer(27).get(), py::integer(28).get()));
  Ref one_field = py::ok(PyUnicode_FromString("%%0%dx"));
  Ref field = py::ok(PyUnicode_Format(one_field.get(), para_len.get()));
  Ref form = py::mul(field, 3);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(values.get()); ++i) {
    Ref c = Ref::borrow(PyTuple_GET_ITEM(values.get(), i));
    Ref w = py::sub(c, 27);
    Ref y_parity = py::bit_and(y, 1);
    // w = c - 27 is the parity y must have; y carries over between tries, so the second try tests
    // the y the first one left.
    if (py::compare(y_parity.get(), w.get(), Py_NE)) y = py::sub(p, y);
    Ref s_plus_r = py::add(s, r);
    Ref t = py::mod(s_plus_r, n);
    Ref inv = py::call_method(VORKA_GLOBAL(f, "func"), VORKA_NAME("inv_mod"), {t.get(), n.get()});
    // m is n minus what func.inv_mod returns for t = (s + r) mod n, the final multiplier.
    Ref m = py::sub(n, inv);
    y = py::sub(p, y);
    Ref args = py::ok(PyTuple_Pack(3, x.get(), y.get(), py::integer(1).get()));
    Ref q = py::ok(PyUnicode_Format(form.get(), args.get()));
    // The key is m * (s * G + (x, y, 1)), because _add_point takes the Jacobian q first and the
    // affine product second.
    Ref point = py::call_method(self, VORKA_NAME("_kg"), {s.get(), entry(table.get(), "g").get()});
    point = py::call_method(self, VORKA_NAME("_add_point"), {q.get(), point.get()});
    point = py::call_method(self, VORKA_NAME("_convert_jacb_to_nor"), {point.get()});
    point = py::call_method(self, VORKA_NAME("_kg"), {m.get(), point.get()});
    py::ok(PySet_Add(results.get(), point.get()));
  }
  return results;
}

}  // namespace

const py::FunctionSpec kRecover{
    "recover_public_keys", "self sign data v", recover_body,
    "Restore the signer's public key from a signature and the hash of the signed data.\n\n"
    "sign: the signature; data: the signed data (its hash); v: the V of an (R, S, V) triple.\n"
    "Returns the set of the signer's possible public keys."};

}  // namespace vorka::modules::sm2
