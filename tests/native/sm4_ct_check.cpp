// Constant-time check for SM4 on one code path, meant to run under valgrind:
//   valgrind --tool=memcheck --error-exitcode=99 -q build-core/sm4_ct_check <path>
// <path> is forced through VORKA_SM4_IMPL ("portable", "aesni", ...). The key and the data are
// marked undefined, so memcheck reports every conditional jump and every memory address that
// depends on them: the key schedule, single words and blocks, ECB and both CBC directions. Results
// are marked defined again and compared with a run on the same, defined, inputs, and the S-box of
// every byte with the table. Without valgrind the marks do nothing and only the comparisons run.
// Exit status 2: the path was not available (the CPU, or valgrind's model of it, lacks it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/sm4/sm4.h"

#include "ct_check.h"

namespace {

using namespace ct_check;
using namespace vorka::sm4;

void same(const char* what, size_t n_blocks, const void* a, const void* b, size_t n) {
  if (!matches(a, b, n)) std::printf("mismatch: %s (%zu blocks)\n", what, n_blocks);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: sm4_ct_check <path>\n");
    return 1;
  }
  setenv("VORKA_SM4_IMPL", argv[1], 1);
  if (std::strcmp(implementation_name(), argv[1]) != 0) {
    std::printf("unavailable: %s (runs %s)\n", argv[1], implementation_name());
    return 2;
  }

  // The S-box of every byte, on defined and on secret inputs.
  for (uint32_t x = 0; x < 256; x += 4) {
    const uint32_t w = (x << 24) | ((x + 1) << 16) | ((x + 2) << 8) | (x + 3);
    const uint32_t want = (uint32_t{kSbox[x]} << 24) | (uint32_t{kSbox[x + 1]} << 16) |
                          (uint32_t{kSbox[x + 2]} << 8) | kSbox[x + 3];
    uint32_t s = w;
    secret(&s, sizeof s);
    uint32_t got[3] = {sub_word(w), sub_word(s), 0};
    same("sub_word", 0, &got[0], &want, sizeof want);
    same("sub_word secret", 0, &got[1], &want, sizeof want);
    // The word transforms: same result on a secret input as on the defined one.
    uint32_t t[2] = {key_transform(w), round_transform(w)};
    secret(&s, sizeof s);
    got[0] = key_transform(s);
    secret(&s, sizeof s);
    got[1] = round_transform(s);
    same("key_transform", 0, &got[0], &t[0], sizeof t[0]);
    same("round_transform", 0, &got[1], &t[1], sizeof t[1]);
  }

  // The example of the standard: one block under one key.
  {
    static const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                    0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const uint8_t cipher[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                       0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    uint8_t k[16], out[16];
    uint32_t rk[32];
    std::memcpy(k, key, 16);
    secret(k, 16);
    expand_key(k, rk);
    crypt_block(rk, k, out);
    same("known answer", 1, out, cipher, 16);
  }

  uint32_t state = 4242;
  const size_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 47, 64, 97, 200};
  for (size_t n : sizes) {
    uint8_t key[16], iv[16];
    fill(key, 16, state);
    fill(iv, 16, state);
    std::vector<uint8_t> data(16 * n), want(16 * n), got(16 * n), sdata(16 * n);
    fill(data.data(), data.size(), state);
    uint32_t rk[32], srk[32], srk_dec[32];
    expand_key(key, rk);
    uint8_t skey[16], siv[16];
    std::memcpy(skey, key, 16);
    secret(skey, 16);
    expand_key(skey, srk);  // secret round keys, from the secret key
    {
      uint32_t check[32];
      std::memcpy(check, srk, sizeof check);
      same("expand_key", n, check, rk, sizeof rk);  // reveals only the copy
    }
    for (int i = 0; i < 32; ++i) srk_dec[i] = srk[31 - i];

    auto secret_data = [&] {
      std::memcpy(sdata.data(), data.data(), data.size());
      secret(sdata.data(), sdata.size());
      std::memcpy(siv, iv, 16);
      secret(siv, 16);
    };

    // Single blocks, one after another, as ECB.
    for (size_t b = 0; b < n; ++b) crypt_block(rk, data.data() + 16 * b, want.data() + 16 * b);
    secret_data();
    for (size_t b = 0; b < n; ++b) crypt_block(srk, sdata.data() + 16 * b, got.data() + 16 * b);
    same("crypt_block", n, got.data(), want.data(), want.size());

    // ECB agrees with the single blocks.
    secret_data();
    crypt_ecb(srk, sdata.data(), got.data(), n);
    same("crypt_ecb", n, got.data(), want.data(), want.size());
    std::memcpy(got.data(), want.data(), want.size());
    secret(got.data(), got.size());
    crypt_ecb(srk_dec, got.data(), got.data(), n);
    same("crypt_ecb decrypt", n, got.data(), data.data(), data.size());

    // CBC encryption: the block chain of single blocks.
    {
      uint8_t x[16];
      const uint8_t* prev = iv;
      for (size_t b = 0; b < n; ++b) {
        for (int i = 0; i < 16; ++i) x[i] = data[16 * b + i] ^ prev[i];
        crypt_block(rk, x, want.data() + 16 * b);
        prev = want.data() + 16 * b;
      }
    }
    secret_data();
    cbc_encrypt(srk, siv, sdata.data(), got.data(), n);
    same("cbc_encrypt", n, got.data(), want.data(), want.size());
    // CBC decryption in place, of secret ciphertext.
    std::memcpy(got.data(), want.data(), want.size());
    secret(got.data(), got.size());
    secret_data();
    cbc_decrypt(srk_dec, siv, got.data(), got.data(), n);
    same("cbc_decrypt", n, got.data(), data.data(), data.size());
  }

  if (failures) {
    std::printf("%d failures\n", failures);
    return 1;
  }
  std::printf("checked %s\n", implementation_name());
  return 0;
}
