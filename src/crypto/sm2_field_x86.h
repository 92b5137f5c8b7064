// x86-64 field multiplication with MULX/ADCX/ADOX (BMI2 + ADX), as GCC/Clang inline assembly.
// Only reached after the CPU check in sm2_field.h; the assembler needs no target flags for it.
// Same algorithm as the portable code: schoolbook product with two carry chains per row, then
// four Montgomery steps in which u[0]*p is added as shifts of u[0] (p = -1 mod 2^64), then one
// conditional subtraction of p done with CMOV.
#pragma once
#include <cstdint>

namespace vorka::sm2::detail {

// Montgomery step on the window (u0, u1, u2, u3) -> (u1, u2, u3, u0): adds m = u0 times
// 2^192 + 1 and subtracts m times 2^160 + 2^32, after the implicit division by 2^64. The true
// result is below 2^256, so wrapping in the middle does not matter.
#define VORKA_SM2_MONT_STEP(u0, u1, u2, u3)        \
  "mov %" u0 ", %[lo]\n\t"                         \
  "shl $32, %[lo]\n\t"                             \
  "mov %" u0 ", %[hi]\n\t"                         \
  "shr $32, %[hi]\n\t"                             \
  "add %" u0 ", %" u1 "\n\t"                       \
  "adc $0, %" u2 "\n\t"                            \
  "adc $0, %" u3 "\n\t"                            \
  "adc $0, %" u0 "\n\t"                            \
  "sub %[lo], %" u1 "\n\t"                         \
  "sbb %[hi], %" u2 "\n\t"                         \
  "sbb %[lo], %" u3 "\n\t"                         \
  "sbb %[hi], %" u0 "\n\t"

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

inline constexpr uint64_t kPAsm[4] = {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000,
                                       0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF};

inline void mul_adx(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) noexcept {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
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
      VORKA_SM2_MONT_STEP("[t0]", "[t1]", "[t2]", "[t3]")
      VORKA_SM2_MONT_STEP("[t1]", "[t2]", "[t3]", "[t0]")
      VORKA_SM2_MONT_STEP("[t2]", "[t3]", "[t0]", "[t1]")
      VORKA_SM2_MONT_STEP("[t3]", "[t0]", "[t1]", "[t2]")
      // high half plus the reduced low half: below 2p
      "add %[t4], %[t0]\n\t"
      "adc %[t5], %[t1]\n\t"
      "adc %[t6], %[t2]\n\t"
      "adc %[t7], %[t3]\n\t"
      "mov $0, %k[t4]\n\t"
      "adc $0, %[t4]\n\t"
      "mov %[t0], %[t5]\n\t"
      "sub %[p0], %[t5]\n\t"
      "mov %[t1], %[t6]\n\t"
      "sbb %[p1], %[t6]\n\t"
      "mov %[t2], %[t7]\n\t"
      "sbb %[p2], %[t7]\n\t"
      "mov %[t3], %[lo]\n\t"
      "sbb %[p3], %[lo]\n\t"
      "sbb $0, %[t4]\n\t"
      "cmovnc %[t5], %[t0]\n\t"
      "cmovnc %[t6], %[t1]\n\t"
      "cmovnc %[t7], %[t2]\n\t"
      "cmovnc %[lo], %[t3]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
        [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [a] "r"(a), [b] "r"(b), [p0] "m"(kPAsm[0]), [p1] "m"(kPAsm[1]), [p2] "m"(kPAsm[2]),
        [p3] "m"(kPAsm[3]), "m"(*(const uint64_t(*)[4])a), "m"(*(const uint64_t(*)[4])b)
      : "rdx", "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

#undef VORKA_SM2_MUL_ROW
#undef VORKA_SM2_MONT_STEP

}  // namespace vorka::sm2::detail
