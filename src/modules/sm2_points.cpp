// The point operations of CryptSM2: _kg, _double_point, _add_point, _convert_jacb_to_nor.
//
// Points travel as hexadecimal texts. Each operation reads the object's attributes once, parses
// the coordinates it needs, and computes its formulas in the native field when the table's
// prime is the recommended one, or on Python ints for any other table. The formulas are
// written once (sm2_internal.h), so both give the same residues and hence the same texts.
#include "modules/sm2_internal.h"
#include "python/cpython.h"
#include "python/gil.h"

namespace vorka::modules::sm2 {
namespace {

using core::Fe;

// What one operation reads from the object: para_len (and 2 * para_len), as objects and, when
// para_len is a machine-sized int, as machine values.
struct Widths {
  Ref para_len, len2;
  Py_ssize_t plen = -1;  // machine value of para_len, or -1
};

Widths read_widths(PyObject* self) {
  Widths w;
  w.para_len = py::attr(self, VORKA_NAME("para_len"));
  w.len2 = py::mul(2, w.para_len);
  const long long v = py::small_value(w.para_len.get(), 1 << 24);
  w.plen = v >= 0 ? static_cast<Py_ssize_t>(v) : -1;
  return w;
}

// The fields of a point text: x = text[0:para_len], y = text[para_len:len2], and, when asked,
// z = text[len2:] (or 1 when the text is exactly len2 long and `z_one` allows it).
struct Fields {
  Num x, y, z;
  bool z_is_one = false;
};

Fields read_point(PyObject* text, const Widths& w, bool with_z, bool z_one_if_affine, Py_ssize_t len) {
  const Ascii a = w.plen >= 0 ? ascii(text) : Ascii{};
  Fields fl;
  Ref zero = py::integer(0);
  fl.x = read_field(text, a, 0, w.plen, zero.get(), w.para_len.get());
  fl.y = read_field(text, a, w.plen, 2 * w.plen, w.para_len.get(), w.len2.get());
  if (!with_z) return fl;
  if (z_one_if_affine && py::compare(py::integer(len).get(), w.len2.get(), Py_EQ)) {
    fl.z_is_one = true;
    fl.z.native = true;
    fl.z.b[kW - 1] = 1;
    return fl;
  }
  fl.z = read_field(text, a, 2 * w.plen, a.ok ? a.n : 0, w.len2.get(), Py_None);
  return fl;
}

// The table's prime, read once per operation, and whether the native field computes modulo it.
struct Prime {
  Ref p;  // int(self.ecc_table['p'], 16)
  bool native = false;
};

Prime read_prime(PyObject* self) {
  Prime pr;
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref text = entry(table.get(), "p");
  pr.native = is_recommended(text.get(), Entry::P);
  pr.p = pr.native ? prime_int() : py::parse_hex_int(text.get());
  return pr;
}

Fe to_fe(const Num& v) {
  Fe r;
  if (v.native) {
    core::fe_from_bytes(r, v.b);
    return r;
  }
  uint8_t b[kW];
  if (!residue(v.obj.get(), prime_int().get(), b)) py::raise(PyExc_SystemError, "field value out of range");
  core::fe_from_bytes(r, b);
  return r;
}

// `('%%0%dx' % para_len) * count % values`: the texts the operations return.
Ref format_fields(const Widths& w, std::initializer_list<PyObject*> values) {
  Ref one = py::ok(PyUnicode_FromString("%%0%dx"));
  Ref field = py::ok(PyUnicode_Format(one.get(), w.para_len.get()));
  Ref form = py::mul(field, static_cast<long long>(values.size()));
  Ref args = py::ok(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  Py_ssize_t i = 0;
  for (PyObject* v : values) PyTuple_SET_ITEM(args.get(), i++, Py_NewRef(v));
  return py::ok(PyUnicode_Format(form.get(), args.get()));
}

// Native results as text: directly when every field is 64 digits wide, else via the format.
Ref format_native(const Widths& w, const Fe* values, int count) {
  uint8_t bytes[3 * kW];
  for (int i = 0; i < count; ++i) core::fe_to_bytes(bytes + kW * i, values[i]);
  if (w.plen == static_cast<Py_ssize_t>(2 * kW)) return hex_fields(bytes, count);
  Ref ints[3];
  for (int i = 0; i < count; ++i) ints[i] = value_int(bytes + kW * i);
  if (count == 2) return format_fields(w, {ints[0].get(), ints[1].get()});
  return format_fields(w, {ints[0].get(), ints[1].get(), ints[2].get()});
}

bool shorter_than(Py_ssize_t len, const Widths& w) {
  return py::compare(py::integer(len).get(), w.len2.get(), Py_LT);
}

// ---- _double_point ---------------------------------------------------------------------------

Ref double_point_body(Function&, PyObject* const* a) {
  PyObject *self = a[0], *point = a[1];
  const Py_ssize_t len = py::length(point);
  const Widths w = read_widths(self);
  if (shorter_than(len, w)) return py::none();
  const Fields fl = read_point(point, w, true, true, len);
  const Prime pr = read_prime(self);
  Ref a3 = py::attr(self, VORKA_NAME("ecc_a3"));
  if (pr.native && PyLong_CheckExact(a3.get())) {
    Num a3num;
    a3num.obj = a3;
    Fe out[3];
    double_formula(NativeField{}, to_fe(fl.x), to_fe(fl.y), to_fe(fl.z), to_fe(a3num), out);
    return format_native(w, out, 3);
  }
  PyField f{pr.p};
  Ref out[3];
  double_formula(f, fl.x.to_int(), fl.y.to_int(), fl.z.to_int(), a3, out);
  return format_fields(w, {out[0].get(), out[1].get(), out[2].get()});
}

// ---- _add_point ------------------------------------------------------------------------------

Ref add_point_body(Function&, PyObject* const* a) {
  PyObject *self = a[0], *p1 = a[1], *p2 = a[2];
  const Widths w = read_widths(self);
  // P2 is not looked at when P1 is already too short.
  const Py_ssize_t l1 = py::length(p1);
  if (shorter_than(l1, w)) return py::none();
  const Py_ssize_t l2 = py::length(p2);
  if (shorter_than(l2, w)) return py::none();
  const Fields f1 = read_point(p1, w, true, true, l1);
  const Fields f2 = read_point(p2, w, false, false, l2);
  const Prime pr = read_prime(self);
  if (pr.native) {
    Fe out[3];
    add_formula(NativeField{}, to_fe(f1.x), to_fe(f1.y), to_fe(f1.z), to_fe(f2.x), to_fe(f2.y), out);
    return format_native(w, out, 3);
  }
  PyField f{pr.p};
  Ref out[3];
  add_formula(f, f1.x.to_int(), f1.y.to_int(), f1.z.to_int(), f2.x.to_int(), f2.y.to_int(), out);
  return format_fields(w, {out[0].get(), out[1].get(), out[2].get()});
}

// ---- _convert_jacb_to_nor --------------------------------------------------------------------

Ref convert_body(Function&, PyObject* const* a) {
  PyObject *self = a[0], *point = a[1];
  const Widths w = read_widths(self);
  const Fields fl = read_point(point, w, true, false, 0);
  const Prime pr = read_prime(self);
  if (pr.native) {
    const Fe z = to_fe(fl.z);
    if (core::fe_is_zero(z)) return py::none();  // the point at infinity
    Fe zinv, zinv2, zinv3, out[2];
    core::fe_inv(zinv, z);
    core::fe_sqr(zinv2, zinv);
    core::fe_mul(zinv3, zinv2, zinv);
    core::fe_mul(out[0], to_fe(fl.x), zinv2);
    core::fe_mul(out[1], to_fe(fl.y), zinv3);
    return format_native(w, out, 2);
  }
  const Ref& p = pr.p;
  Ref z = fl.z.to_int();
  PyField f{p};
  Ref pm2 = py::sub(p, 2);
  Ref z_inv = py::ok(PyNumber_Power(z.get(), pm2.get(), p.get()));
  Ref z_inv2 = f.mul(z_inv, z_inv);
  Ref z_inv3 = f.mul(z_inv2, z_inv);
  Ref x = fl.x.to_int();
  Ref x_new = f.mul(x, z_inv2);
  Ref y = fl.y.to_int();
  Ref y_new = f.mul(y, z_inv3);
  Ref z_new = f.mul(z, z_inv);
  if (!py::compare(z_new, 1, Py_EQ)) return py::none();
  return format_fields(w, {x_new.get(), y_new.get()});
}

// ---- _kg -------------------------------------------------------------------------------------

// The walk as written: 4 * para_len bit positions from the top, doubling after the first set
// bit, adding the starting point (z = 1) at every set bit, each step through the object.
Ref walk(PyObject* self, PyObject* k_in, PyObject* point) {
  Ref fmt = py::ok(PyUnicode_FromString("%s%s"));
  Ref one = py::ok(PyUnicode_FromString("1"));
  Ref args = py::ok(PyTuple_Pack(2, point, one.get()));
  Ref q = py::ok(PyUnicode_Format(fmt.get(), args.get()));
  Ref para_len = py::attr(self, VORKA_NAME("para_len"));
  // mask = int('8' followed by para_len - 1 zeros, 16)
  Ref zero_count = py::sub(para_len, 1);
  Ref zeros_range = py::call(reinterpret_cast<PyObject*>(&PyRange_Type), {zero_count.get()});
  Ref zero = py::ok(PyUnicode_FromString("0"));
  Ref eight = py::ok(PyUnicode_FromString("8"));
  Ref zeros = py::mul(zero, static_cast<long long>(py::length(zeros_range.get())));
  Ref mask_text = py::add(eight, zeros);
  Ref mask = py::parse_hex_int(mask_text.get());
  Ref bit_count = py::mul(para_len, 4);
  Ref rounds = py::call(reinterpret_cast<PyObject*>(&PyRange_Type), {bit_count.get()});
  const Py_ssize_t count = py::length(rounds.get());

  Ref k = Ref::borrow(k_in), temp = q;
  bool flag = false;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (flag) temp = py::call_method(self, VORKA_NAME("_double_point"), {temp.get()});
    Ref bit = py::bit_and(k, mask);
    if (py::compare(bit, 0, Py_NE)) {
      if (flag) {
        temp = py::call_method(self, VORKA_NAME("_add_point"), {temp.get(), q.get()});
      } else {
        flag = true;
        temp = q;
      }
    }
    k = py::lshift(k, 1);
  }
  // No set bit read: the product is the point at infinity, which this module writes as None.
  if (!flag) return py::none();
  return py::call_method(self, VORKA_NAME("_convert_jacb_to_nor"), {temp.get()});
}

// k times an affine point of the recommended curve, natively: the walk's text, or None.
Ref kg_native(const uint8_t k[kW], const uint8_t xy[2 * kW]) {
  // The walk gives no point for k = 0, n or n + 2 (modulo 2^256): public, as its None is.
  if (vorka::crypto::ct_public_value(walk_gives_none(k))) return py::none();
  const bool base = u256_equal(xy, core::kGx) && u256_equal(xy + kW, core::kGy);
  uint8_t out[2 * kW];
  bool finite;
  py::without_gil([&] {  // native copies only: other threads run meanwhile
    finite = base ? core::mul_base(k, out) : core::mul_point(k, xy, out);
  });
  vorka::crypto::ct_public(out, sizeof out);  // the product is the caller's result
  return vorka::crypto::ct_public_value(finite) ? hex_fields(out, 2) : py::none();
}

Ref kg_body(Function& f, PyObject* const* a) {
  PyObject *self = a[0], *k = a[1], *point = a[2];
  uint8_t kb[kW], xy[2 * kW];
  vorka::crypto::WipeOnExit wipe_kb{kb};
  if (walk_is_own(f, self) && recommended_object(self, {Entry::P}) && walk_bits(k, kb) &&
      affine_point(point, xy))
    return kg_native(kb, xy);
  return walk(self, k, point);
}

}  // namespace

Ref public_key_of(Function& f, PyObject* self, PyObject* key_text) {
  uint8_t d[kW], g[2 * kW];
  vorka::crypto::WipeOnExit wipe_d{d};
  Ref d_int;
  const bool d_native = read_scalar(key_text, d, d_int);
  Ref table = py::attr(self, VORKA_NAME("ecc_table"));
  Ref g_text = py::item(table.get(), VORKA_NAME("g"));
  if (d_native && py::need_holds(f, self, py::Need::method(VORKA_NAME("_kg"), kKg)) && walk_is_own(f, self) &&
      recommended_object(self, {Entry::P}) && affine_point(g_text.get(), g))
    return kg_native(d, g);
  if (d_native) d_int = value_int(d);
  return py::call_method(self, VORKA_NAME("_kg"), {d_int.get(), g_text.get()});
}

namespace {

}  // namespace

const py::FunctionSpec kKg{"_kg", "self k Point", kg_body};
const py::FunctionSpec kDoublePoint{"_double_point", "self Point", double_point_body};
const py::FunctionSpec kAddPoint{"_add_point", "self P1 P2", add_point_body};
const py::FunctionSpec kConvert{"_convert_jacb_to_nor", "self Point", convert_body};

}  // namespace vorka::modules::sm2
