// SM4 in Galois/Counter Mode: authenticated encryption with associated data. Pure C++: no
// Python. One pass over the data, in chunks that stay in the cache: the counter blocks of a
// chunk are enciphered by the SM4 multi-block path, XORed into the data and the ciphertext is
// hashed (GHASH) before the next chunk is touched.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/sm4/ghash.h"

namespace vorka::gcm {

inline constexpr size_t kTagSize = 16;
inline constexpr size_t kStandardNonce = 12;  // the nonce length that needs no hashing
// The counter is 32 bits and the first value is the tag's: 2^32 - 2 blocks of data at most.
inline constexpr uint64_t kMaxData = (uint64_t{1} << 36) - 32;
// Associated data and nonces are hashed with their length in bits as a 64-bit number.
inline constexpr uint64_t kMaxHashed = (uint64_t{1} << 61) - 1;

// Round keys and hash key of one SM4 key: secret, wipe with `wipe_key`.
struct Key {
  uint32_t rk[32];
  ghash::Key hash;
};

void init_key(Key& key, const uint8_t sm4_key[16]) noexcept;
void wipe_key(Key& key) noexcept;

// The caller keeps to the limits: 1 <= nonce_len <= kMaxHashed, aad_len <= kMaxHashed,
// len <= kMaxData. `out` holds `len` bytes and does not overlap `in`.
void seal(const Key& key, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
          size_t aad_len, const uint8_t* in, size_t len, uint8_t* out,
          uint8_t tag[kTagSize]) noexcept;

// Deciphers into `out` and checks `tag` in constant time. False when the tag does not match;
// `out` is zeroed then, so nothing of an unauthenticated plaintext remains.
bool open(const Key& key, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
          size_t aad_len, const uint8_t* in, size_t len, const uint8_t tag[kTagSize],
          uint8_t* out) noexcept;

}  // namespace vorka::gcm
