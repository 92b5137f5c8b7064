// GHASH with PCLMULQDQ on 128-bit vectors.
#include "crypto/sm4/ghash_impl.h"

#ifdef VORKA_GHASH_X86
#include "crypto/sm4/ghash_x86.h"

namespace vorka::ghash::detail {

void update_pclmul(const Key& key, uint8_t acc[16], const uint8_t* blocks, size_t n) noexcept {
  store_block(acc, update_128(key, load_block(acc), blocks, n));
}

}  // namespace vorka::ghash::detail
#endif
