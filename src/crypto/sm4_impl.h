// Private to the SM4 sources: the entry points of the vector code paths. Each one lives in its
// own translation unit, compiled with the instruction-set flags it needs (sm4_flags.cmake), and
// is only ever called through the dispatcher in sm4.cpp after a CPU feature check.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorka::sm4::detail {

using EcbFn = void (*)(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                       size_t nblocks) noexcept;
using CbcFn = void (*)(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                       uint8_t* out, size_t nblocks) noexcept;

#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_SM4_X86 1

// AES-NI + SSSE3, 128-bit vectors.
void ecb_aesni(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks) noexcept;
void cbc_decrypt_aesni(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                       uint8_t* out, size_t nblocks) noexcept;

// AVX2 + VAES (AESENCLAST on 256-bit vectors).
void ecb_aesni_avx2(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                    size_t nblocks) noexcept;
void cbc_decrypt_aesni_avx2(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                            uint8_t* out, size_t nblocks) noexcept;

// AVX2 + GFNI.
void ecb_gfni_avx2(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                   size_t nblocks) noexcept;
void cbc_decrypt_gfni_avx2(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                           uint8_t* out, size_t nblocks) noexcept;

// AVX-512 F/BW/VL + GFNI.
void ecb_gfni_avx512(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                     size_t nblocks) noexcept;
void cbc_decrypt_gfni_avx512(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                             uint8_t* out, size_t nblocks) noexcept;
// One block at a time (CBC encryption is a serial chain), constant time.
void cbc_encrypt_gfni_avx512(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                             uint8_t* out, size_t nblocks) noexcept;
#endif

}  // namespace vorka::sm4::detail
