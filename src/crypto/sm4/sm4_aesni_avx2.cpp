// SM4 with AVX2 and VAES: 8 blocks per group of four 256-bit vectors; one block at a time with
// 128-bit AES-NI in VEX encoding.
#include "crypto/sm4/sm4_impl.h"

#ifdef VORKA_SM4_X86
#include "crypto/sm4/sm4_aesni.h"
#include "crypto/sm4/sm4_aesni_serial.h"
#include "crypto/sm4/sm4_kernel.h"
#include "crypto/sm4/sm4_ymm.h"

namespace vorka::sm4::detail {
namespace {

using Ymm = Ops<Ymm256, AesSbox>;

// Groups per batch: enough independent round chains to keep the vector units busy; beyond this
// the extra register spills cost more than the overlap gains (measured).
constexpr int kGroups = 4;

}  // namespace

void ecb_aesni_avx2(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                    size_t nblocks) noexcept {
  ecb_run<Ymm, kGroups>(rk, in, out, nblocks);
}

void cbc_decrypt_aesni_avx2(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                            uint8_t* out, size_t nblocks) noexcept {
  cbc_decrypt_run<Ymm, kGroups>(rk, Ymm::last_block(iv), in, out, nblocks);
}

// The serial routine of sm4_aesni.cpp, VEX-encoded: the three-operand forms need no copies of
// the lookup tables that PSHUFB overwrites.
void cbc_encrypt_aesni_avx2(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                            uint8_t* out, size_t nblocks) noexcept {
  serial_cbc<AesSerial>(rk, iv, in, out, nblocks);
}

}  // namespace vorka::sm4::detail
#endif
