// SM4 block cipher (GB/T 32907): key schedule, single blocks and bulk ECB/CBC.
// Pure C++: no Python. The bulk routines pick a SIMD path for the CPU at run time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/dispatch.h"

namespace vorka::sm4 {

extern const uint8_t kSbox[256];
inline constexpr uint32_t kFK[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};
// CK_i: byte j (j = 0 most significant) is (4*i + j) * 7 mod 256.
extern const uint32_t kCK[32];

inline constexpr size_t kBlockSize = 16;

// S applied to each byte of a word.
uint32_t sub_word(uint32_t a) noexcept;
// Key-schedule transform T'(a) = B ^ rotl(B,13) ^ rotl(B,23) with B = S(a).
uint32_t key_transform(uint32_t a) noexcept;
// Round transform T(a) = B ^ rotl(B,2) ^ rotl(B,10) ^ rotl(B,18) ^ rotl(B,24) with B = S(a).
uint32_t round_transform(uint32_t a) noexcept;

// Round keys in encryption order; decryption uses them reversed.
void expand_key(const uint8_t key[16], uint32_t rk[32]) noexcept;

// One block through 32 rounds with the given round keys (the order decides the direction).
void crypt_block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) noexcept;

// Bulk modes over `nblocks` 16-byte blocks. `in` and `out` are either the same pointer or do not
// overlap. The CBC routines read `iv` (16 bytes) and do not change it.
void crypt_ecb(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks) noexcept;
void cbc_encrypt(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                 size_t nblocks) noexcept;
void cbc_decrypt(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                 size_t nblocks) noexcept;

// Name of the bulk code path in use ("portable", "aesni-avx2", "gfni-avx2", "gfni-avx512",
// "armv8-sm4", ...). VORKA_SM4_IMPL, or the "sm4" entry of VORKA_CPU_PATHS (dispatch.h), read
// once, forces the path it names; with neither, the first path this CPU can run is used.
const char* implementation_name() noexcept;

// The forced name (at most its first kMaxForcedName bytes) when it names no path this CPU can
// run -- not a path of this build, or one whose instructions the CPU lacks -- else null. The
// default path runs then, so a caller that lets users force a path must report the refusal.
inline constexpr size_t kMaxForcedName = dispatch::kMaxForcedName;
const char* refused_forced_path() noexcept;
// The variable the forced name came from ("VORKA_SM4_IMPL" or "VORKA_CPU_PATHS"), else null.
const char* forcing_variable() noexcept;

// The paths this CPU can run, in order of preference (the default first). Writes the first `max`
// names to `names` and returns how many there are in all.
size_t runnable_paths(const char** names, size_t max) noexcept;

}  // namespace vorka::sm4
