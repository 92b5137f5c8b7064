// SM4-GCM: the counter blocks, the single pass over the data and the tag.
#include "crypto/sm4/gcm.h"

#include <cstring>

#include "crypto/common.h"
#include "crypto/sm4/sm4.h"

namespace vorka::gcm {
namespace {

using crypto::load_be32;
using crypto::store_be32;
using crypto::store_be64;

// Blocks per chunk: the keystream, the data in and out of one chunk (12 KiB) stay in the L1
// cache between enciphering, XORing and hashing.
constexpr size_t kChunkBlocks = 256;

// Hashes `len` bytes, the last block padded with zeros.
void hash_padded(const ghash::Key& h, uint8_t acc[16], const uint8_t* p, size_t len) {
  ghash::update(h, acc, p, len / 16);
  if (const size_t rest = len % 16) {
    uint8_t last[16] = {};
    std::memcpy(last, p + len - rest, rest);
    ghash::update(h, acc, last, 1);
  }
}

void hash_lengths(const ghash::Key& h, uint8_t acc[16], uint64_t a_bytes, uint64_t c_bytes) {
  uint8_t block[16];
  store_be64(block, a_bytes * 8);
  store_be64(block + 8, c_bytes * 8);
  ghash::update(h, acc, block, 1);
}

// The first counter block: the nonce and a counter of 1 when it has 12 bytes, else the hash of
// the nonce padded to whole blocks followed by its length.
void first_counter(const ghash::Key& h, const uint8_t* nonce, size_t nonce_len, uint8_t j0[16]) {
  if (nonce_len == kStandardNonce) {
    std::memcpy(j0, nonce, 12);
    store_be32(j0 + 12, 1);
    return;
  }
  std::memset(j0, 0, 16);
  hash_padded(h, j0, nonce, nonce_len);
  hash_lengths(h, j0, 0, nonce_len);
}

inline void xor_bytes(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(out + i, &x, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// Enciphers or deciphers `len` bytes and hashes the ciphertext into `acc`. The first counter
// block J0 is enciphered with the first chunk: its keystream block masks the tag (`mask`).
void pass(const Key& key, const uint8_t j0[16], const uint8_t* in, size_t len, uint8_t* out,
          uint8_t acc[16], uint8_t mask[16], bool deciphering) {
  uint8_t ks[16 * (kChunkBlocks + 1)];
  // Deciphering hashes and deciphers a private copy of each chunk, so a buffer changed by another
  // thread meanwhile cannot give a plaintext other than the one the tag covers.
  uint8_t copy[16 * kChunkBlocks];
  size_t used = 0;  // keystream bytes to wipe
  uint32_t counter = load_be32(j0 + 12);
  size_t done = 0;
  bool first = true;
  do {
    const size_t n = len - done < sizeof copy ? len - done : sizeof copy;
    const size_t lead = first ? 1 : 0;
    const size_t blocks = lead + (n + 15) / 16;
    // For nonces other than 12 bytes the counter comes from the hash key: a secret. The barrier
    // keeps the compiler from turning it into the loop's induction variable, which would end the
    // loop with a compare of the secret.
    for (size_t i = 0; i < blocks; ++i) {
      counter = static_cast<uint32_t>(crypto::value_barrier(counter));
      std::memcpy(ks + 16 * i, j0, 12);
      store_be32(ks + 16 * i + 12, counter++);  // the low 32 bits only, wrapping
    }
    sm4::crypt_ecb(key.rk, ks, ks, blocks);
    if (16 * blocks > used) used = 16 * blocks;
    if (first) std::memcpy(mask, ks, 16);
    const uint8_t* stream = ks + 16 * lead;
    if (deciphering) {
      std::memcpy(copy, in + done, n);
      hash_padded(key.hash, acc, copy, n);
      xor_bytes(out + done, copy, stream, n);
    } else {
      xor_bytes(out + done, in + done, stream, n);
      hash_padded(key.hash, acc, out + done, n);
    }
    done += n;
    first = false;
  } while (done < len);
  crypto::wipe(ks, used);
}

// Everything but the data pass: J0, the associated data, then after `data` the length block and
// the tag.
template <class Pass>
void run(const Key& key, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
         size_t aad_len, size_t len, uint8_t tag[16], Pass&& data) {
  uint8_t j0[16], acc[16] = {}, mask[16];
  first_counter(key.hash, nonce, nonce_len, j0);
  hash_padded(key.hash, acc, aad, aad_len);
  data(j0, acc, mask);
  hash_lengths(key.hash, acc, aad_len, len);
  xor_bytes(tag, acc, mask, 16);
  crypto::wipe_object(acc);
  crypto::wipe_object(mask);
}

}  // namespace

void init_key(Key& key, const uint8_t sm4_key[16]) noexcept {
  sm4::expand_key(sm4_key, key.rk);
  uint8_t h[16] = {};
  sm4::crypt_block(key.rk, h, h);
  ghash::init(key.hash, h);
  crypto::wipe_object(h);
}

void wipe_key(Key& key) noexcept { crypto::wipe_object(key); }

void seal(const Key& key, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
          size_t aad_len, const uint8_t* in, size_t len, uint8_t* out, uint8_t tag[16]) noexcept {
  run(key, nonce, nonce_len, aad, aad_len, len, tag, [&](const uint8_t* j0, uint8_t* acc, uint8_t* mask) {
    pass(key, j0, in, len, out, acc, mask, false);
  });
}

bool open(const Key& key, const uint8_t* nonce, size_t nonce_len, const uint8_t* aad,
          size_t aad_len, const uint8_t* in, size_t len, const uint8_t tag[16],
          uint8_t* out) noexcept {
  uint8_t expected[16];
  run(key, nonce, nonce_len, aad, aad_len, len, expected, [&](const uint8_t* j0, uint8_t* acc, uint8_t* mask) {
    pass(key, j0, in, len, out, acc, mask, true);
  });
  // Whether the tags match is public: it is the answer the caller gets either way.
  const bool match = crypto::ct_public_value(crypto::ct_equal(expected, tag, 16));
  crypto::wipe_object(expected);
  if (!match) crypto::wipe(out, len);
  return match;
}

}  // namespace vorka::gcm
