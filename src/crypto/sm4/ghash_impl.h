// Private to the GHASH sources: the entry points of the carry-less multiplication paths. Each
// lives in its own translation unit compiled with the instruction-set flags it needs
// (sm4_flags.cmake) and is only called through the dispatcher in ghash.cpp after a CPU check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/sm4/ghash.h"

namespace vorka::ghash::detail {

using UpdateSig = void(const Key& key, uint8_t acc[16], const uint8_t* blocks,
                       size_t nblocks) noexcept;
using UpdateFn = UpdateSig*;

#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_GHASH_X86 1
UpdateSig update_pclmul;          // PCLMULQDQ + SSSE3, one block per multiplication
UpdateSig update_vpclmul_avx2;    // VPCLMULQDQ on 256-bit vectors: two blocks per instruction
UpdateSig update_vpclmul_avx512;  // VPCLMULQDQ on 512-bit vectors: four blocks per instruction
#endif

#if defined(__aarch64__) && !defined(_MSC_VER)
#define VORKA_GHASH_ARM64 1
UpdateSig update_armv8_pmull;  // PMULL/PMULL2 on Advanced SIMD registers
#endif

}  // namespace vorka::ghash::detail
