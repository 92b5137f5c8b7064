// HMAC with SM3: H((K ^ opad) || H((K ^ ipad) || msg)), K the key padded with zeros to a block
// (or, when longer than a block, its digest padded so).
#include <cstring>

#include "crypto/common.h"
#include "crypto/sm3/sm3.h"

namespace vorka::sm3 {

void hmac(const uint8_t* key, size_t key_len, const uint8_t* msg, size_t msg_len,
          uint8_t mac[kDigestSize]) noexcept {
  uint8_t pad[kBlockSize] = {};
  crypto::WipeOnExit wipe_pad{pad};
  // The key's length is public; its bytes only go through copies, XORs and the compression.
  if (key_len > kBlockSize) {
    Hasher long_key;
    long_key.update(key, key_len);
    long_key.digest(pad);
    crypto::wipe_object(long_key);
  } else if (key_len != 0) {
    std::memcpy(pad, key, key_len);
  }

  for (uint8_t& b : pad) b ^= 0x36;
  Hasher inner;
  inner.update(pad, kBlockSize);
  inner.update(msg, msg_len);
  uint8_t inner_digest[kDigestSize];
  crypto::WipeOnExit wipe_inner_digest{inner_digest};
  inner.digest(inner_digest);
  crypto::wipe_object(inner);

  for (uint8_t& b : pad) b ^= 0x36 ^ 0x5C;
  Hasher outer;
  outer.update(pad, kBlockSize);
  outer.update(inner_digest, kDigestSize);
  outer.digest(mac);
  crypto::wipe_object(outer);
}

}  // namespace vorka::sm3
