#include "crypto/cpu.h"

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#if __has_include(<asm/hwcap.h>)
#include <asm/hwcap.h>
#endif
#endif

namespace vorka::cpu {
namespace {

#if defined(_M_X64) || defined(__x86_64__)
void cpuid(uint32_t leaf, uint32_t sub, uint32_t r[4]) {
#if defined(_MSC_VER)
  int regs[4];
  __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(sub));
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint32_t>(regs[i]);
#else
  __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
#endif
}

uint64_t xgetbv0() {
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
#endif
}

Features detect() {
  Features f;
  uint32_t r[4];
  cpuid(0, 0, r);
  const uint32_t max_leaf = r[0];
  cpuid(1, 0, r);
  const uint32_t ecx1 = r[2];
  f.ssse3 = ecx1 & (1u << 9);
  f.sse41 = ecx1 & (1u << 19);
  f.aesni = ecx1 & (1u << 25);
  f.pclmul = ecx1 & (1u << 1);
  const bool osxsave = ecx1 & (1u << 27);
  const bool avx_cpu = ecx1 & (1u << 28);
  uint64_t xcr0 = osxsave ? xgetbv0() : 0;
  const bool os_ymm = (xcr0 & 0x6) == 0x6;
  const bool os_zmm = (xcr0 & 0xE6) == 0xE6;
  f.avx = avx_cpu && os_ymm;
  if (max_leaf >= 7) {
    cpuid(7, 0, r);
    const uint32_t ebx7 = r[1], ecx7 = r[2];
    f.avx2 = f.avx && (ebx7 & (1u << 5));
    f.bmi2 = ebx7 & (1u << 8);
    f.adx = ebx7 & (1u << 19);
    f.gfni = ecx7 & (1u << 8);
    f.vaes = f.avx && (ecx7 & (1u << 9));
    f.vpclmul = f.avx && (ecx7 & (1u << 10));
    f.avx512f = os_zmm && (ebx7 & (1u << 16));
    f.avx512bw = f.avx512f && (ebx7 & (1u << 30));
    f.avx512vl = f.avx512f && (ebx7 & (1u << 31));
    f.avx512ifma = f.avx512f && (ebx7 & (1u << 21));
  }
  return f;
}
#elif defined(__aarch64__) && defined(__linux__)
// The kernel reports what user space may execute in the hardware capability word; bits an older
// <asm/hwcap.h> does not name have the values the kernel has always given them.
#ifndef HWCAP_ASIMD
#define HWCAP_ASIMD (1 << 1)
#endif
#ifndef HWCAP_AES
#define HWCAP_AES (1 << 3)
#endif
#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1 << 4)
#endif
#ifndef HWCAP_SM3
#define HWCAP_SM3 (1 << 18)
#endif
#ifndef HWCAP_SM4
#define HWCAP_SM4 (1 << 19)
#endif

Features detect() {
  Features f;
  const unsigned long hw = getauxval(AT_HWCAP);
  f.neon = hw & HWCAP_ASIMD;
  // Every path using these runs on Advanced SIMD registers as well.
  f.aes = f.neon && (hw & HWCAP_AES);
  f.pmull = f.neon && (hw & HWCAP_PMULL);
  f.sm3 = f.neon && (hw & HWCAP_SM3);
  f.sm4 = f.neon && (hw & HWCAP_SM4);
  return f;
}
#elif defined(__aarch64__) || defined(_M_ARM64)
// Advanced SIMD is part of every 64-bit Arm system these run on. Apple's arm64 cores all have the
// AES and PMULL instructions and none has SM3 or SM4; elsewhere nothing here asks, so only NEON is reported.
Features detect() {
  Features f;
  f.neon = true;
#if defined(__APPLE__)
  f.aes = true;
  f.pmull = true;
#endif
  return f;
}
#else
Features detect() { return Features{}; }
#endif

}  // namespace

const Features& features() noexcept {
  static const Features f = detect();
  return f;
}

}  // namespace vorka::cpu
