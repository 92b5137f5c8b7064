// Private to the sm3*.cpp files: what the portable driver needs from the CPU-specific code paths.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorka::sm3::detail {

// The per-counter part of a key derivation. The full blocks of z are already compressed into
// `state`; `bytes` holds the rest of z, four zero bytes where the counter goes (at `ct_offset`),
// and the padding, `nblocks` (1 or 2) blocks in all.
struct KdfTail {
  uint32_t state[8];
  alignas(64) uint8_t bytes[128];
  size_t ct_offset;
  size_t nblocks;
};

using CompressFn = void (*)(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept;
// Whole digests for counters first_ct, first_ct + 1, ..., written to out (32 bytes each).
using KdfFn = void (*)(const KdfTail& tail, uint32_t first_ct, size_t count, uint8_t* out) noexcept;

// A vector code path: single-stream compression with the message schedule expanded in vector
// registers, and the key derivation with one digest per vector lane (`count` must be a multiple
// of `lanes`).
struct VectorPath {
  CompressFn compress;
  KdfFn kdf_digests;
  size_t lanes;
};

#if defined(__x86_64__) || defined(_M_X64)
extern const VectorPath kAvx2;    // sm3_x86_avx2.cpp
extern const VectorPath kAvx512;  // sm3_x86_avx512.cpp
#endif

// 64-bit Arm with GCC or Clang (MSVC's arm64 compiler builds no Arm path).
#if defined(__aarch64__) && !defined(_MSC_VER)
#define VORKA_SM3_ARM64 1
// Single-stream compression with the SM3 instructions (sm3_armv8.cpp).
void compress_armv8(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept;
#endif

}  // namespace vorka::sm3::detail
