// SM3 hash (GB/T 32905) and the SM2 key-derivation function built on it.
// Pure C++: no Python, no allocation in the hot loops.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/dispatch.h"

namespace vorka::sm3 {

inline constexpr uint32_t kIV[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                    0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
// Round constant T_j: kT0 for rounds 0..15, kT16 for rounds 16..63.
inline constexpr uint32_t kT0 = 0x79CC4519;
inline constexpr uint32_t kT16 = 0x7A879D8A;

inline constexpr size_t kBlockSize = 64;
inline constexpr size_t kDigestSize = 32;

// Compresses `nblocks` consecutive 64-byte blocks into `state` (eight words, A first).
void compress(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept;

// One-shot digest of `len` bytes with the standard padding; digest is the eight state words,
// big-endian, A first.
void hash(const uint8_t* msg, size_t len, uint8_t digest[kDigestSize]) noexcept;

// Incremental hashing of a message that arrives in pieces. A plain value: copying it takes a
// snapshot that goes on independently of the original.
class Hasher {
 public:
  Hasher() noexcept;
  void update(const uint8_t* data, size_t len) noexcept;
  // Digest of everything given so far, as hash() gives it; the hasher itself is left as it was,
  // ready for more data.
  void digest(uint8_t out[kDigestSize]) const noexcept;

 private:
  uint32_t state_[8];            // after the message's whole blocks so far
  uint8_t pending_[kBlockSize];  // the unfinished block
  size_t used_ = 0;              // bytes in pending_
  uint64_t length_ = 0;          // message bytes so far
};

// HMAC with SM3 as its hash: a key longer than a block is hashed first. The native copies of the
// key and its pads are wiped before returning.
void hmac(const uint8_t* key, size_t key_len, const uint8_t* msg, size_t msg_len,
          uint8_t mac[kDigestSize]) noexcept;

// Largest output the 32-bit counter allows: (2^32 - 1) digests of 32 bytes.
inline constexpr uint64_t kKdfMaxBytes = uint64_t{0xFFFFFFFF} * kDigestSize;

// KDF: out = first `outlen` bytes of Hash(z || ct_1) || Hash(z || ct_2) || ..., where ct_i is the
// counter i (starting at 1) as four big-endian bytes. Precondition: outlen <= kKdfMaxBytes.
void kdf(const uint8_t* z, size_t zlen, uint8_t* out, size_t outlen) noexcept;

// Name of the compression code path in use ("avx512", "avx2", "armv8-sm3" or "portable"): the
// first this CPU can run, or the one the "sm3" entry of VORKA_CPU_PATHS (dispatch.h) names when
// the CPU can run it (else the default runs), read at the first use.
const char* implementation_name() noexcept;
// A forced name this CPU cannot run (crypto/dispatch.h), for the modules to refuse.
vorka::dispatch::Refusal path_refusal() noexcept;

}  // namespace vorka::sm3
