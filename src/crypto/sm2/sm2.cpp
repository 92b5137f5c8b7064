// Curve constants, the byte-level field interface, the curve-membership test and the name of the
// arithmetic code paths. Field, scalar and point arithmetic live in the other sm2_*.cpp files.
#include "crypto/sm2/sm2.h"

#include "crypto/common.h"
#include "crypto/cpu.h"
#include "crypto/dispatch.h"
#include "crypto/sm2/sm2_field.h"

namespace vorka::sm2::detail {
namespace {

// One field-multiplication path: its name, which VORKA_CPU_PATHS can force, and a test of whether
// the CPU can run it.
struct FieldPath {
  const char* name;
  bool (*supported)(const cpu::Features&);
};

// The assembly first, where this build has it; the C++ multiplication runs anywhere.
constexpr FieldPath kFieldPaths[] = {
#if defined(VORKA_SM2_X86_ASM)
    {"mulx-adx", [](const cpu::Features& f) { return f.bmi2 && f.adx; }},
#endif
    {"portable", [](const cpu::Features&) { return true; }},
};

// A name this CPU cannot run leaves the default in place: field_path_name() shows which runs,
// and the modules refuse to import (field_path_refusal()).
const dispatch::Choice<FieldPath>& field_choice() noexcept {
  // A function-local static, so the choice is made once and every later call returns the same
  // entry.
  static const dispatch::Choice<FieldPath> chosen = dispatch::choose(kFieldPaths, "sm2-field");
  return chosen;
}

const FieldPath& field_path() noexcept { return *field_choice().impl; }


}  // namespace

#if defined(VORKA_SM2_X86_ASM)
// The assembly entry is kFieldPaths[0] only in builds with VORKA_SM2_X86_ASM, the only builds that
// define this function, so an address comparison tells which path won.
bool choose_adx() noexcept { return &field_path() == &kFieldPaths[0]; }
#endif

}  // namespace vorka::sm2::detail

namespace vorka::sm2 {

// on_curve reads kB from here, but its range check subtracts the limb constants detail::kP0..kP3,
// not this array.
const uint8_t kP[kBytes] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kA[kBytes] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
const uint8_t kB[kBytes] = {
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
const uint8_t kN[kBytes] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};
const uint8_t kGx[kBytes] = {
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
const uint8_t kGy[kBytes] = {
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

void fe_from_bytes(Fe& r, const uint8_t in[kBytes]) { detail::from_bytes(r, in); }
void fe_to_bytes(uint8_t out[kBytes], const Fe& a) { detail::to_bytes(out, a); }
void fe_from_u64(Fe& r, uint64_t v) {
  // Every 64-bit value is below p, so v fits as the low limb with no reduction. The product with
  // detail::kR2 turns these plain limbs into Fe's internal form.
  const Fe x = {{v, 0, 0, 0}};  // below p already
  detail::mul(r, x, detail::kR2);
}
void fe_add(Fe& r, const Fe& a, const Fe& b) { detail::add(r, a, b); }
void fe_sub(Fe& r, const Fe& a, const Fe& b) { detail::sub(r, a, b); }
void fe_mul(Fe& r, const Fe& a, const Fe& b) { detail::mul(r, a, b); }
void fe_sqr(Fe& r, const Fe& a) { detail::sqr(r, a); }
void fe_half(Fe& r, const Fe& a) { detail::half(r, a); }
void fe_inv(Fe& r, const Fe& a) { detail::inv(r, a); }
// Only the lowest bit of the mask is read, so the bool is formed after the comparison itself has
// run.
bool fe_is_zero(const Fe& a) { return (detail::zero_mask(a) & 1) != 0; }
bool fe_equal(const Fe& a, const Fe& b) { return (detail::equal_mask(a, b) & 1) != 0; }

bool on_curve(const uint8_t point[2 * kBytes]) {
  using namespace detail;
  uint64_t x[4], y[4];
  limbs_from_bytes(x, point);
  limbs_from_bytes(y, point + kBytes);
  // x < p and y < p: the subtraction x - p borrows.
  uint64_t bx, by;
  // The borrow runs from the least to the most significant limb, and the final bx is 1 exactly
  // when x < p. Example: x = p leaves no borrow, so bx = 0 and the point is refused.
  subb(x[0], kP0, 0, bx);
  subb(x[1], kP1, bx, bx);
  subb(x[2], kP2, bx, bx);
  subb(x[3], kP3, bx, bx);
  subb(y[0], kP0, 0, by);
  subb(y[1], kP1, by, by);
  subb(y[2], kP2, by, by);
  subb(y[3], kP3, by, by);
  // y^2 = x^3 - 3x + b
  Fe fx, fy, fb, lhs, rhs, t;
  // from_bytes reduces modulo p, so without the range check above, x + p or y + p would pass as x
  // or y.
  from_bytes(fx, point);
  from_bytes(fy, point + kBytes);
  from_bytes(fb, kB);
  sqr(lhs, fy);
  sqr(rhs, fx);
  mul(rhs, rhs, fx);
  // a = p - 3, so ax is -3x. The sum t = x + x + x is subtracted in place of a multiplication by
  // kA.
  add(t, fx, fx);
  add(t, t, fx);
  sub(rhs, rhs, t);
  add(rhs, rhs, fb);
  // The equation and both range results go into one mask, so the test does not branch between its
  // checks; bit 0 is set only when all three hold.
  return ((equal_mask(lhs, rhs) & bx & by) & 1) != 0;
}

const char* field_path_name() noexcept { return detail::field_path().name; }

// Names a choice forced through VORKA_CPU_PATHS that field_choice passed over because this CPU
// cannot run it.
dispatch::Refusal field_path_refusal() noexcept {
  return dispatch::refusal<detail::kFieldPaths>(detail::field_choice());
}

const char* implementation_name() noexcept {
#if defined(VORKA_SM2_X86_ASM)
  // When the assembly is in use, its name is returned. Otherwise the name tells how the portable
  // code forms 128-bit products, which is fixed when the library is built.
  if (detail::kUseAdx) return "mulx-adx";
#endif
#if defined(VORKA_MUL128_INT128)
  return "int128";
#elif defined(VORKA_MUL128_MSVC)
  return "umul128";
#else
  return "portable";
#endif
}

}  // namespace vorka::sm2
