// x86-64 field multiplication and squaring with MULX/ADCX/ADOX (BMI2 + ADX), as GCC/Clang inline
// assembly, plus addition and subtraction in baseline instructions (see add_x86). The product and
// square are only reached after the CPU check in sm2_field.h; the assembler needs no target flags.
// Same algorithm as the portable code: schoolbook product (the square computes each
// off-diagonal product once and doubles the sum), then four Montgomery steps (p = -1 mod 2^64, so
// each step's multiplier is the low limb itself), then one conditional subtraction of p done with
// CMOV.
//
// Instructions that read the carry flag (ADC, SBB, ADCX, ADOX, CMOV) share two execution ports
// on recent Intel cores, and their count, more than the length of any one chain, bounds how fast
// the point formulas run. So a Montgomery step subtracts m (2^160 + 2^32 - 1) from the window in
// a single borrow chain, three borrow-reading instructions where adding m p as shifts of m took
// six, with its limbs from two MULX by constants, which run on other ports. The square computes
// its 6 off-diagonal products once: 10 MULX where the product has 16.
//
// Register budget: the product and the square hold 13 general registers at once (ten values, the
// product's two pointers or the square's pointer and one more, RDX; the Montgomery steps reuse
// the pointer registers once the product is formed), one less than are left when RBP stays the
// frame pointer (macOS's default, and -fno-omit-frame-pointer). So no other operand may need one:
// - the constants have internal linkage, so every build reads them PC-relative; with default
//   visibility and -fPIC an inline variable would be read through the GOT, a register each;
// - Clang folds its caller's address arithmetic (base + index * 8) into the memory operands that
//   declare the reads of a and b, which costs up to two registers each; VORKA_SM2_OPAQUE hands it
//   the pointer as an opaque value, leaving nothing to fold: the operand becomes (%reg), the same
//   register as the pointer operand. GCC reuses that register by itself.
// sm2_field.h takes the C++ code for the builds where the budget is not there (no optimisation,
// Clang's address sanitizer, the medium and large code models).
#pragma once
#include <cstdint>

#if defined(__clang__)
#define VORKA_SM2_OPAQUE(p) __asm__("" : "+r"(p))
#else
#define VORKA_SM2_OPAQUE(p) ((void)0)
#endif

namespace vorka::sm2::detail {

// Montgomery step on the window (u0, u1, u2, u3) -> (u1, u2, u3, u0), for m = u0:
// (u + m p) / 2^64 = (u1, u2, u3, m) - m (2^160 + 2^32 - 1), because m p = m 2^256 -
// m (2^224 + 2^96 - 2^64 + 1) and u0 - m = 0. The slot of u0 already holds m, so one subtraction
// chain finishes the step. Its subtrahend in limbs is (w0, w1, lo, hi): W = m (2^32 - 1) is below
// 2^96, and m 2^160 is lo = m << 32 in limb 2 and hi = m >> 32 in limb 3, so nothing overlaps.
// Both come from MULX by constants ([k1] = 2^32 - 1, [k] = 2^32, read from memory), which run
// beside the carry chains rather than on their ports. The true result is below 2^256, so the
// final borrow means nothing. w0 and w1 are registers freed once the product is formed.
#define VORKA_SM2_MONT_STEP(u0, u1, u2, u3, w0, w1) \
  "mov %" u0 ", %%rdx\n\t"                           \
  "mulx %[k1], %" w0 ", %" w1 "\n\t"                 \
  "mulx %[k], %[lo], %[hi]\n\t"                      \
  "sub %" w0 ", %" u1 "\n\t"                         \
  "sbb %" w1 ", %" u2 "\n\t"                         \
  "sbb %[lo], %" u3 "\n\t"                           \
  "sbb %[hi], %" u0 "\n\t"

// The four steps on t0..t3, then t0..t3 += t4..t7 (below 2p) and the conditional subtraction of
// p, leaving the result in t0..t3.
#define VORKA_SM2_MONT_REDUCE(w0, w1)                          \
  VORKA_SM2_MONT_STEP("[t0]", "[t1]", "[t2]", "[t3]", w0, w1)  \
  VORKA_SM2_MONT_STEP("[t1]", "[t2]", "[t3]", "[t0]", w0, w1)  \
  VORKA_SM2_MONT_STEP("[t2]", "[t3]", "[t0]", "[t1]", w0, w1)  \
  VORKA_SM2_MONT_STEP("[t3]", "[t0]", "[t1]", "[t2]", w0, w1)  \
  "add %[t4], %[t0]\n\t"                                       \
  "adc %[t5], %[t1]\n\t"                                       \
  "adc %[t6], %[t2]\n\t"                                       \
  "adc %[t7], %[t3]\n\t"                                       \
  "mov $0, %k[t4]\n\t"                                         \
  "adc $0, %[t4]\n\t"                                          \
  "mov %[t0], %[t5]\n\t"                                       \
  "sub %[p0], %[t5]\n\t"                                       \
  "mov %[t1], %[t6]\n\t"                                       \
  "sbb %[p1], %[t6]\n\t"                                       \
  "mov %[t2], %[t7]\n\t"                                       \
  "sbb %[p2], %[t7]\n\t"                                       \
  "mov %[t3], %[lo]\n\t"                                       \
  "sbb %[p3], %[lo]\n\t"                                       \
  "sbb $0, %[t4]\n\t"                                          \
  "cmovnc %[t5], %[t0]\n\t"                                    \
  "cmovnc %[t6], %[t1]\n\t"                                    \
  "cmovnc %[t7], %[t2]\n\t"                                    \
  "cmovnc %[lo], %[t3]\n\t"

// Row i of the product: t[i..i+4] += a_i * b (rdx holds a_i), t[i+4] starting from nothing.
#define VORKA_SM2_MUL_ROW(ti, ti1, ti2, ti3, ti4)  \
  "xor %k[lo], %k[lo]\n\t"                         \
  "mulx 0(%[b]), %[lo], %[hi]\n\t"                 \
  "adox %[lo], %" ti "\n\t"                        \
  "adcx %[hi], %" ti1 "\n\t"                       \
  "mulx 8(%[b]), %[lo], %[hi]\n\t"                 \
  "adox %[lo], %" ti1 "\n\t"                       \
  "adcx %[hi], %" ti2 "\n\t"                       \
  "mulx 16(%[b]), %[lo], %[hi]\n\t"                \
  "adox %[lo], %" ti2 "\n\t"                       \
  "adcx %[hi], %" ti3 "\n\t"                       \
  "mulx 24(%[b]), %[lo], %" ti4 "\n\t"             \
  "adox %[lo], %" ti3 "\n\t"                       \
  "mov $0, %k[lo]\n\t"                             \
  "adcx %[lo], %" ti4 "\n\t"                       \
  "adox %[lo], %" ti4 "\n\t"

namespace {
constexpr uint64_t kTwo32 = uint64_t{1} << 32;
constexpr uint64_t kTwo32Less1 = (uint64_t{1} << 32) - 1;
constexpr uint64_t kPAsm[4] = {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF,
                               0xFFFFFFFEFFFFFFFF};
}  // namespace

inline void mul_adx(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
  VORKA_SM2_OPAQUE(a);
  VORKA_SM2_OPAQUE(b);
  __asm__(
      // row 0
      "mov 0(%[a]), %%rdx\n\t"
      "mulx 0(%[b]), %[t0], %[t1]\n\t"
      "mulx 8(%[b]), %[lo], %[t2]\n\t"
      "add %[lo], %[t1]\n\t"
      "mulx 16(%[b]), %[lo], %[t3]\n\t"
      "adc %[lo], %[t2]\n\t"
      "mulx 24(%[b]), %[lo], %[t4]\n\t"
      "adc %[lo], %[t3]\n\t"
      "adc $0, %[t4]\n\t"
      "mov 8(%[a]), %%rdx\n\t"
      VORKA_SM2_MUL_ROW("[t1]", "[t2]", "[t3]", "[t4]", "[t5]")
      "mov 16(%[a]), %%rdx\n\t"
      VORKA_SM2_MUL_ROW("[t2]", "[t3]", "[t4]", "[t5]", "[t6]")
      "mov 24(%[a]), %%rdx\n\t"
      VORKA_SM2_MUL_ROW("[t3]", "[t4]", "[t5]", "[t6]", "[t7]")
      VORKA_SM2_MONT_REDUCE("[a]", "[b]")  // the pointers are spent: their registers are reused
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
        [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [a] "+r"(a), [b] "+r"(b)
      : [k] "m"(kTwo32), [k1] "m"(kTwo32Less1), [p0] "m"(kPAsm[0]), [p1] "m"(kPAsm[1]), [p2] "m"(kPAsm[2]),
        [p3] "m"(kPAsm[3]), "m"(*(const uint64_t(*)[4])a), "m"(*(const uint64_t(*)[4])b)
      : "rdx", "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

// a^2: the off-diagonal products a_i a_j (i < j) once, their sum doubled, then the squares
// a_i^2 added on the diagonal. The off-diagonal sum is below 2^448, so it fits limbs 1..6.
inline void sqr_adx(uint64_t r[4], const uint64_t a[4]) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, w;
  VORKA_SM2_OPAQUE(a);
  __asm__(
      "mov 0(%[a]), %%rdx\n\t"
      "mulx 8(%[a]), %[t1], %[t2]\n\t"   // a0 a1
      "mulx 16(%[a]), %[lo], %[t3]\n\t"  // a0 a2
      "add %[lo], %[t2]\n\t"
      "mulx 24(%[a]), %[lo], %[t4]\n\t"  // a0 a3
      "adc %[lo], %[t3]\n\t"
      "mov 8(%[a]), %%rdx\n\t"
      "mulx 24(%[a]), %[lo], %[t5]\n\t"  // a1 a3
      "adc %[lo], %[t4]\n\t"
      "mov 16(%[a]), %%rdx\n\t"
      "mulx 24(%[a]), %[lo], %[t6]\n\t"  // a2 a3
      "adc %[lo], %[t5]\n\t"
      "adc $0, %[t6]\n\t"
      "mov 8(%[a]), %%rdx\n\t"
      "mulx 16(%[a]), %[lo], %[hi]\n\t"  // a1 a2
      "add %[lo], %[t3]\n\t"
      "adc %[hi], %[t4]\n\t"
      "adc $0, %[t5]\n\t"
      "adc $0, %[t6]\n\t"
      // doubled (CF chain) while the squares go in (OF chain)
      "xor %k[t7], %k[t7]\n\t"
      "mov 0(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[t0], %[hi]\n\t"
      "adcx %[t1], %[t1]\n\t"
      "adox %[hi], %[t1]\n\t"
      "mov 8(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcx %[t2], %[t2]\n\t"
      "adox %[lo], %[t2]\n\t"
      "adcx %[t3], %[t3]\n\t"
      "adox %[hi], %[t3]\n\t"
      "mov 16(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcx %[t4], %[t4]\n\t"
      "adox %[lo], %[t4]\n\t"
      "adcx %[t5], %[t5]\n\t"
      "adox %[hi], %[t5]\n\t"
      "mov 24(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcx %[t6], %[t6]\n\t"
      "adox %[lo], %[t6]\n\t"
      "adcx %[t7], %[t7]\n\t"  // t7 = the bit doubled out of t6
      "adox %[hi], %[t7]\n\t"  // below 2^64: the square fits 512 bits
      VORKA_SM2_MONT_REDUCE("[a]", "[w]")  // the pointer is spent: its register is reused
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
        [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [w] "=&r"(w), [a] "+r"(a)
      : [k] "m"(kTwo32), [k1] "m"(kTwo32Less1), [p0] "m"(kPAsm[0]), [p1] "m"(kPAsm[1]), [p2] "m"(kPAsm[2]),
        [p3] "m"(kPAsm[3]), "m"(*(const uint64_t(*)[4])a)
      : "rdx", "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

// Addition and subtraction use only baseline x86-64 instructions (ADC, SBB, CMOV), so they need
// no CPU check. They exist because compilers split the carry chains of the C++ forms, saving and
// restoring the carry flag in registers, which doubles their length.

// t0..t3 += the four limbs at operand `src` (below 2p), then p subtracted unless that borrows,
// with CMOV: the end of add_x86 and of three_halves_x86.
#define VORKA_SM2_ADD_MOD_P(src)    \
  "xor %k[c], %k[c]\n\t"          \
  "add 0(%[" src "]), %[t0]\n\t"  \
  "adc 8(%[" src "]), %[t1]\n\t"  \
  "adc 16(%[" src "]), %[t2]\n\t" \
  "adc 24(%[" src "]), %[t3]\n\t" \
  "adc $0, %[c]\n\t"              \
  "mov %[t0], %[s0]\n\t"          \
  "mov %[t1], %[s1]\n\t"          \
  "mov %[t2], %[s2]\n\t"          \
  "mov %[t3], %[s3]\n\t"          \
  "sub $-1, %[s0]\n\t"            \
  "sbb %[p1], %[s1]\n\t"          \
  "sbb $-1, %[s2]\n\t"            \
  "sbb %[p3], %[s3]\n\t"          \
  "sbb $0, %[c]\n\t"              \
  "cmovnc %[s0], %[t0]\n\t"       \
  "cmovnc %[s1], %[t1]\n\t"       \
  "cmovnc %[s2], %[t2]\n\t"       \
  "cmovnc %[s3], %[t3]\n\t"

// r = a + b - p if that is not negative, else a + b.
inline void add_x86(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) noexcept {
  uint64_t t0, t1, t2, t3, s0, s1, s2, s3, c;
  VORKA_SM2_OPAQUE(a);
  VORKA_SM2_OPAQUE(b);
  __asm__(
      "mov 0(%[a]), %[t0]\n\t"
      "mov 8(%[a]), %[t1]\n\t"
      "mov 16(%[a]), %[t2]\n\t"
      "mov 24(%[a]), %[t3]\n\t"
      VORKA_SM2_ADD_MOD_P("b")
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [s0] "=&r"(s0),
        [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [c] "=&r"(c)
      : [a] "r"(a), [b] "r"(b), [p1] "m"(kPAsm[1]), [p3] "m"(kPAsm[3]),
        "m"(*(const uint64_t(*)[4])a), "m"(*(const uint64_t(*)[4])b)
      : "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

// r = 3a / 2 as a + a / 2: the half (p added first when a is odd, the carry shifted back in at
// the top) is below p, so the sum needs one conditional subtraction, as in add_x86. The C++ form
// (3a as five limbs, then halved) compiles to a chain almost as long as a multiplication, and it
// sits on the doubling's critical path.
inline void three_halves_x86(uint64_t r[4], const uint64_t a[4]) noexcept {
  uint64_t t0, t1, t2, t3, s0, s1, s2, s3, c;
  VORKA_SM2_OPAQUE(a);
  __asm__(
      "mov 0(%[a]), %[t0]\n\t"
      "mov 8(%[a]), %[t1]\n\t"
      "mov 16(%[a]), %[t2]\n\t"
      "mov 24(%[a]), %[t3]\n\t"
      "mov %[t0], %[c]\n\t"
      "and $1, %[c]\n\t"
      "neg %[c]\n\t"  // all-ones when a is odd
      "mov %[c], %[s1]\n\t"
      "and %[p1], %[s1]\n\t"
      "mov %[c], %[s3]\n\t"
      "and %[p3], %[s3]\n\t"
      "add %[c], %[t0]\n\t"  // p0 and p2 are all-ones: the mask itself
      "adc %[s1], %[t1]\n\t"
      "adc %[c], %[t2]\n\t"
      "adc %[s3], %[t3]\n\t"
      "sbb %[c], %[c]\n\t"  // the carry out, as all-ones, to become the top bit
      "shrd $1, %[t1], %[t0]\n\t"
      "shrd $1, %[t2], %[t1]\n\t"
      "shrd $1, %[t3], %[t2]\n\t"
      "shrd $1, %[c], %[t3]\n\t"
      VORKA_SM2_ADD_MOD_P("a")
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [s0] "=&r"(s0),
        [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [c] "=&r"(c)
      : [a] "r"(a), [p1] "m"(kPAsm[1]), [p3] "m"(kPAsm[3]), "m"(*(const uint64_t(*)[4])a)
      : "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

// t0..t3 -= b, then p added back under the borrow mask.
#define VORKA_SM2_SUB_B_ADD_P    \
  "sub 0(%[b]), %[t0]\n\t"      \
  "sbb 8(%[b]), %[t1]\n\t"      \
  "sbb 16(%[b]), %[t2]\n\t"     \
  "sbb 24(%[b]), %[t3]\n\t"     \
  "sbb %[m], %[m]\n\t"          \
  "mov %[m], %[m1]\n\t"         \
  "and %[p1], %[m1]\n\t"        \
  "mov %[m], %[m3]\n\t"         \
  "and %[p3], %[m3]\n\t"        \
  "add %[m], %[t0]\n\t"         \
  "adc %[m1], %[t1]\n\t"        \
  "adc %[m], %[t2]\n\t"         \
  "adc %[m3], %[t3]\n\t"

// r = a - b (N = 1) or a - 2b (N = 2, two such subtractions in one block: the intermediate stays
// in registers), plus p after each step that borrowed.
#define VORKA_SM2_SUB_ASM(steps)                                                                \
  __asm__("mov 0(%[a]), %[t0]\n\t"                                                               \
          "mov 8(%[a]), %[t1]\n\t"                                                               \
          "mov 16(%[a]), %[t2]\n\t"                                                              \
          "mov 24(%[a]), %[t3]\n\t" steps                                                        \
          : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [m] "=&r"(m),       \
            [m1] "=&r"(m1), [m3] "=&r"(m3)                                                      \
          : [a] "r"(a), [b] "r"(b), [p1] "m"(kPAsm[1]), [p3] "m"(kPAsm[3]),                     \
            "m"(*(const uint64_t(*)[4])a), "m"(*(const uint64_t(*)[4])b)                        \
          : "cc")

template <int N>
inline void sub_n_x86(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) noexcept {
  static_assert(N == 1 || N == 2);
  uint64_t t0, t1, t2, t3, m, m1, m3;
  VORKA_SM2_OPAQUE(a);
  VORKA_SM2_OPAQUE(b);
  if constexpr (N == 1)
    VORKA_SM2_SUB_ASM(VORKA_SM2_SUB_B_ADD_P);
  else
    VORKA_SM2_SUB_ASM(VORKA_SM2_SUB_B_ADD_P VORKA_SM2_SUB_B_ADD_P);
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

#undef VORKA_SM2_SUB_ASM
#undef VORKA_SM2_ADD_MOD_P
#undef VORKA_SM2_SUB_B_ADD_P

#undef VORKA_SM2_MUL_ROW
#undef VORKA_SM2_MONT_REDUCE
#undef VORKA_SM2_MONT_STEP
#undef VORKA_SM2_OPAQUE

}  // namespace vorka::sm2::detail
