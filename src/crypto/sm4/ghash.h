// GHASH, the universal hash of GCM: a polynomial in the hash key H over GF(2^128), evaluated
// block by block. Pure C++: no Python. The bulk routine picks a carry-less multiplication path
// for the CPU at run time; every path takes the same time for every key and every input.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/dispatch.h"

namespace vorka::ghash {

// The paths fold this many blocks per reduction, each block times its own power of H.
inline constexpr size_t kPowers = 16;

// The hash key as H^16 .. H^1: pow[i] = H^(16 - i), so the last m entries are the powers that m
// consecutive blocks are multiplied by. Each element is the 128-bit integer its 16-byte block
// gives read big-endian (the coefficient of x^0 is the top bit), stored as {low, high} 64-bit
// halves: the layout of one 128-bit vector register, loaded as it is. Secret: wipe it when done.
struct Key {
  uint64_t pow[kPowers][2];
};

// Powers of h (the 16-byte block E_K(0)), with the path in use.
void init(Key& key, const uint8_t h[16]) noexcept;

// acc = (...((acc ^ X1) * H ^ X2) * H ... ^ Xn) * H over the `nblocks` 16-byte blocks; `acc` is
// a 16-byte block in the same byte form as the data.
void update(const Key& key, uint8_t acc[16], const uint8_t* blocks, size_t nblocks) noexcept;

// Name of the path in use ("vpclmul-avx512", "vpclmul-avx2", "pclmul", "armv8-pmull",
// "portable"). VORKA_GHASH_IMPL, or the "ghash" entry of VORKA_CPU_PATHS (dispatch.h), read
// once, forces the path it names; with neither, the first path this CPU can run is used.
const char* implementation_name() noexcept;

// The forced name (at most its first kMaxForcedName bytes) when it names no path this CPU can
// run, else null; the default path runs then.
inline constexpr size_t kMaxForcedName = dispatch::kMaxForcedName;
const char* refused_forced_path() noexcept;
// The variable the forced name came from ("VORKA_GHASH_IMPL" or "VORKA_CPU_PATHS"), else null.
const char* forcing_variable() noexcept;

// The paths this CPU can run, the default first. Writes the first `max` names to `names` and
// returns how many there are in all.
size_t runnable_paths(const char** names, size_t max) noexcept;

}  // namespace vorka::ghash
