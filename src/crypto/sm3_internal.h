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

#if defined(__x86_64__) || defined(_M_X64)
// Single-stream compression with the message schedule expanded in vector registers.
void compress_avx2(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept;
void compress_avx512(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept;

// Whole digests for counters first_ct, first_ct + 1, ..., written to out (32 bytes each).
// `count` must be a multiple of the lane count (8 for AVX2, 16 for AVX-512).
void kdf_digests_avx2(const KdfTail& tail, uint32_t first_ct, size_t count, uint8_t* out) noexcept;
void kdf_digests_avx512(const KdfTail& tail, uint32_t first_ct, size_t count, uint8_t* out) noexcept;
#endif

}  // namespace vorka::sm3::detail
