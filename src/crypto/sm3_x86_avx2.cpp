// SM3 code paths for x86-64 CPUs with AVX2 and BMI2. Built with those flags (sm3_flags.cmake) and
// only reached through the dispatcher in sm3.cpp after the CPU was checked.
#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_SM3_AVX512 0
#include "crypto/sm3_x86.h"

namespace vorka::sm3::detail {

void compress_avx2(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept {
  compress_expanded(state, blocks, nblocks);
}

void kdf_digests_avx2(const KdfTail& tail, uint32_t first_ct, size_t count, uint8_t* out) noexcept {
  kdf_lanes(tail, first_ct, count, out);
}

}  // namespace vorka::sm3::detail
#endif
