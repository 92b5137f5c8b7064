// Private to the SM4 sources: the entry points of the vector code paths. Each one lives in its
// own translation unit, compiled with the instruction-set flags it needs (sm4_flags.cmake), and
// is only ever called through the dispatcher in sm4.cpp after a CPU feature check.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorka::sm4::detail {

// The signatures of every bulk routine; each path below declares its routines with them.
using EcbSig = void(const uint32_t rk[32], const uint8_t* in, uint8_t* out,
                    size_t nblocks) noexcept;
using CbcSig = void(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                    size_t nblocks) noexcept;
using SubSig = uint32_t(uint32_t a) noexcept;  // the S-box on each byte of a word
using EcbFn = EcbSig*;
using CbcFn = CbcSig*;
using SubFn = SubSig*;

#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_SM4_X86 1

// AES-NI + SSSE3, 128-bit vectors. The S-box of one word also serves the AVX2 + VAES path.
EcbSig ecb_aesni;
CbcSig cbc_decrypt_aesni;
CbcSig cbc_encrypt_aesni;
SubSig sub_word_aesni;

// AVX2 + VAES (AESENCLAST on 256-bit vectors); CBC encryption is the AES-NI serial routine in VEX
// encoding.
EcbSig ecb_aesni_avx2;
CbcSig cbc_decrypt_aesni_avx2;
CbcSig cbc_encrypt_aesni_avx2;

// AVX2 + GFNI; the single-word S-box serves the AVX-512 path too.
EcbSig ecb_gfni_avx2;
CbcSig cbc_decrypt_gfni_avx2;
CbcSig cbc_encrypt_gfni_avx2;
SubSig sub_word_gfni_avx2;

// AVX-512 F/BW/VL + GFNI.
EcbSig ecb_gfni_avx512;
CbcSig cbc_decrypt_gfni_avx512;
// One block at a time (CBC encryption is a serial chain).
CbcSig cbc_encrypt_gfni_avx512;
#endif

// 64-bit Arm with GCC or Clang (MSVC's arm64 compiler builds none of these paths).
#if defined(__aarch64__) && !defined(_MSC_VER)
#define VORKA_SM4_ARM64 1

// The SM4E instruction: four rounds of one block per instruction, several blocks in flight. The
// single-word S-box is four register table lookups (TBL/TBX), Advanced SIMD only.
EcbSig ecb_armv8_sm4;
CbcSig cbc_decrypt_armv8_sm4;
CbcSig cbc_encrypt_armv8_sm4;
SubSig sub_word_armv8_sm4;

// Advanced SIMD with AESE for the S-box (the same affine equivalence as the AES-NI path), for
// cores without SM4E.
EcbSig ecb_armv8_aes;
CbcSig cbc_decrypt_armv8_aes;
CbcSig cbc_encrypt_armv8_aes;
SubSig sub_word_armv8_aes;
#endif

}  // namespace vorka::sm4::detail
