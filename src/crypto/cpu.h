// CPU feature detection, read once. The only place that knows how to ask the CPU.
#pragma once

namespace vorka::cpu {

struct Features {
  // x86-64
  bool ssse3 = false, sse41 = false, aesni = false, pclmul = false;
  bool avx = false, avx2 = false, bmi2 = false, adx = false, gfni = false, vaes = false;
  bool avx512f = false, avx512bw = false, avx512vl = false;
  bool avx512ifma = false;  // 52-bit multiply-adds on 512-bit vectors (VPMADD52LUQ/HUQ)
  bool vpclmul = false;  // carry-less multiplication on 256/512-bit vectors (VPCLMULQDQ)
  // aarch64: Advanced SIMD, and the AES, SM3 and SM4 instructions of the cryptographic extension
  bool neon = false, aes = false, sm3 = false, sm4 = false;
  bool pmull = false;  // 64x64-bit polynomial multiplication (PMULL/PMULL2)
};

// Features usable by this process (OS support for the vector state included).
const Features& features() noexcept;

}  // namespace vorka::cpu
