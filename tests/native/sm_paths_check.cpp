// Checks the SM4 and SM3 code paths the CPU selects against plain references, with no Python and
// no valgrind, so it also runs under an emulator for another architecture:
//   sm_paths_check [sm4-path]
// The optional argument forces the SM4 path through VORKA_SM4_IMPL; exit status 2 when the CPU
// lacks it. Prints "sm4: <path>" and "sm3: <path>", then one line per mismatch and "ok" or
// "<n> failures" (exit status 1).
//
// References: SM4 from the S-box table, round by round; SM3 as the library's portable
// compression (sm3_rounds.h, built here with baseline flags) under a padding written here. Known
// answers from the standards pin both. Inputs come from a fixed generator, so runs repeat, and
// sit one byte past an aligned address with guard bytes after every output, so reads and writes
// beyond the buffers or a reliance on alignment show.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/sm3/sm3.h"
#include "crypto/sm3/sm3_rounds.h"
#include "crypto/sm4/sm4.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what, size_t a, size_t b = 0) {
  if (ok) return;
  ++failures;
  if (failures <= 20) std::printf("mismatch: %s (%zu, %zu)\n", what, a, b);
}

uint64_t rng_state = 0x9E3779B97F4A7C15ull;
uint64_t next() {  // splitmix64
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
void fill(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(next() >> 56);
}

// A buffer of n bytes at an odd address, followed by guard bytes.
struct Buf {
  static constexpr size_t kGuard = 32;
  std::vector<uint8_t> store;
  size_t n;
  explicit Buf(size_t len) : store(len + 1 + kGuard, 0xA5), n(len) {}
  uint8_t* data() { return store.data() + 1; }
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (store[1 + n + i] != 0xA5 || store[0] != 0xA5) return false;
    return true;
  }
};

uint32_t load_be(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void store_be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

// ---- SM4 reference --------------------------------------------------------------------------

uint32_t ref_sub(uint32_t a) {
  using vorka::sm4::kSbox;
  return uint32_t{kSbox[a >> 24]} << 24 | uint32_t{kSbox[(a >> 16) & 0xFF]} << 16 |
         uint32_t{kSbox[(a >> 8) & 0xFF]} << 8 | kSbox[a & 0xFF];
}
uint32_t ref_t(uint32_t a) {
  const uint32_t b = ref_sub(a);
  return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}
uint32_t ref_t_key(uint32_t a) {
  const uint32_t b = ref_sub(a);
  return b ^ rotl(b, 13) ^ rotl(b, 23);
}
void ref_expand(const uint8_t key[16], uint32_t rk[32]) {
  uint32_t k[36];
  for (int i = 0; i < 4; ++i) k[i] = load_be(key + 4 * i) ^ vorka::sm4::kFK[i];
  for (int i = 0; i < 32; ++i)
    rk[i] = k[i + 4] = k[i] ^ ref_t_key(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ vorka::sm4::kCK[i]);
}
void ref_block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) {
  uint32_t x[36];
  for (int i = 0; i < 4; ++i) x[i] = load_be(in + 4 * i);
  for (int i = 0; i < 32; ++i) x[i + 4] = x[i] ^ ref_t(x[i + 1] ^ x[i + 2] ^ x[i + 3] ^ rk[i]);
  for (int i = 0; i < 4; ++i) store_be(out + 4 * i, x[35 - i]);
}

void check_sm4_words() {
  using namespace vorka::sm4;
  // Every byte value in every byte position, and equal bytes in all four.
  for (uint32_t x = 0; x < 256; ++x) {
    const uint32_t words[2] = {x << 24 | ((x + 1) & 0xFF) << 16 | ((x + 2) & 0xFF) << 8 |
                                   ((x + 3) & 0xFF),
                               x * 0x01010101u};
    for (uint32_t w : words) {
      expect(sub_word(w) == ref_sub(w), "sub_word", w);
      expect(round_transform(w) == ref_t(w), "round_transform", w);
      expect(key_transform(w) == ref_t_key(w), "key_transform", w);
    }
  }
}

void check_sm4_known_answer() {
  using namespace vorka::sm4;
  static const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  static const uint8_t cipher[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                     0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
  uint32_t rk[32], dec[32];
  expand_key(key, rk);
  uint8_t out[16], back[16];
  crypt_block(rk, key, out);
  expect(std::memcmp(out, cipher, 16) == 0, "known answer", 1);
  for (int i = 0; i < 32; ++i) dec[i] = rk[31 - i];
  crypt_block(dec, cipher, back);
  expect(std::memcmp(back, key, 16) == 0, "known answer decrypt", 1);
  // The same block through each bulk routine.
  crypt_ecb(rk, key, out, 1);
  expect(std::memcmp(out, cipher, 16) == 0, "known answer ecb", 1);
  static const uint8_t zero[16] = {};
  cbc_encrypt(rk, zero, key, out, 1);
  expect(std::memcmp(out, cipher, 16) == 0, "known answer cbc_encrypt", 1);
  cbc_decrypt(dec, zero, cipher, out, 1);
  expect(std::memcmp(out, key, 16) == 0, "known answer cbc_decrypt", 1);
}

// ECB and CBC in both directions against the reference, for every block count up to past the
// widest batch of any path plus a few large ones, out of place and in place.
void check_sm4_modes() {
  using namespace vorka::sm4;
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 72; ++n) counts.push_back(n);
  for (size_t n : {127, 128, 129, 255, 1000, 4099}) counts.push_back(n);
  for (size_t n : counts) {
    uint8_t key[16], iv[16];
    fill(key, 16);
    fill(iv, 16);
    uint32_t rk[32], want_rk[32], dec[32];
    expand_key(key, rk);
    ref_expand(key, want_rk);
    expect(std::memcmp(rk, want_rk, sizeof rk) == 0, "expand_key", n);
    for (int i = 0; i < 32; ++i) dec[i] = want_rk[31 - i];

    const size_t len = 16 * n;
    Buf plain(len), ecb(len), cbc(len), out(len);
    fill(plain.data(), len);
    for (size_t b = 0; b < n; ++b) ref_block(want_rk, plain.data() + 16 * b, ecb.data() + 16 * b);
    {
      uint8_t x[16];
      const uint8_t* prev = iv;
      for (size_t b = 0; b < n; ++b) {
        for (int i = 0; i < 16; ++i) x[i] = plain.data()[16 * b + i] ^ prev[i];
        ref_block(want_rk, x, cbc.data() + 16 * b);
        prev = cbc.data() + 16 * b;
      }
    }
    const uint8_t* p = plain.data();
    auto same = [&](const uint8_t* want, const char* what) {
      expect(std::memcmp(out.data(), want, len) == 0, what, n);
      expect(out.guards_intact(), "guard bytes", n);
    };
    crypt_ecb(want_rk, p, out.data(), n);
    same(ecb.data(), "crypt_ecb");
    crypt_ecb(dec, ecb.data(), out.data(), n);
    same(p, "crypt_ecb decrypt");
    std::memcpy(out.data(), p, len);
    crypt_ecb(want_rk, out.data(), out.data(), n);
    same(ecb.data(), "crypt_ecb in place");

    uint8_t iv_copy[16];
    std::memcpy(iv_copy, iv, 16);
    cbc_encrypt(want_rk, iv, p, out.data(), n);
    same(cbc.data(), "cbc_encrypt");
    std::memcpy(out.data(), p, len);
    cbc_encrypt(want_rk, iv, out.data(), out.data(), n);
    same(cbc.data(), "cbc_encrypt in place");
    cbc_decrypt(dec, iv, cbc.data(), out.data(), n);
    same(p, "cbc_decrypt");
    std::memcpy(out.data(), cbc.data(), len);
    cbc_decrypt(dec, iv, out.data(), out.data(), n);
    same(p, "cbc_decrypt in place");
    expect(std::memcmp(iv, iv_copy, 16) == 0, "iv unchanged", n);
    expect(plain.guards_intact() && ecb.guards_intact() && cbc.guards_intact(), "input guards", n);
  }
}

// ---- SM3 reference --------------------------------------------------------------------------

std::vector<uint8_t> ref_hash(const uint8_t* msg, size_t len) {
  std::vector<uint8_t> m(msg, msg + len);
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  const uint64_t bits = uint64_t{len} * 8;
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  uint32_t state[8];
  std::memcpy(state, vorka::sm3::kIV, sizeof state);
  vorka::sm3::compress_portable(state, m.data(), m.size() / 64);
  std::vector<uint8_t> d(32);
  for (int i = 0; i < 8; ++i) store_be(d.data() + 4 * i, state[i]);
  return d;
}

std::string to_hex(const uint8_t d[32]) {
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    hex += "0123456789abcdef"[d[i] >> 4];
    hex += "0123456789abcdef"[d[i] & 15];
  }
  return hex;
}

void check_sm3_known_answers() {
  struct Case {
    const char* msg;
    size_t repeat;
    const char* digest;
  };
  // The two examples of the standard: "abc", and "abcd" 16 times (one full block and padding).
  static const Case cases[] = {
      {"abc", 1, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"abcd", 16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> msg;
    for (size_t i = 0; i < c.repeat; ++i) msg.insert(msg.end(), c.msg, c.msg + std::strlen(c.msg));
    uint8_t d[32];
    vorka::sm3::hash(msg.data(), msg.size(), d);
    expect(to_hex(d) == c.digest, "sm3 known answer", msg.size());
    expect(to_hex(ref_hash(msg.data(), msg.size()).data()) == c.digest,
           "sm3 known answer of the reference", msg.size());
  }
}

void check_sm3_random() {
  // Compression of 1..5 blocks from random states.
  for (size_t nblocks = 1; nblocks <= 5; ++nblocks) {
    for (int rep = 0; rep < 20; ++rep) {
      Buf blocks(64 * nblocks);
      fill(blocks.data(), blocks.n);
      uint32_t got[8], want[8];
      fill(reinterpret_cast<uint8_t*>(got), sizeof got);
      std::memcpy(want, got, sizeof got);
      vorka::sm3::compress(got, blocks.data(), nblocks);
      vorka::sm3::compress_portable(want, blocks.data(), nblocks);
      expect(std::memcmp(got, want, sizeof got) == 0, "sm3 compress", nblocks, rep);
    }
  }
  // Whole messages of every length across a few blocks, and some longer ones.
  std::vector<size_t> lens;
  for (size_t n = 0; n <= 300; ++n) lens.push_back(n);
  for (size_t n : {1000, 4096, 4096 + 55, 65536 + 63}) lens.push_back(n);
  for (size_t n : lens) {
    Buf msg(n);
    fill(msg.data(), n);
    uint8_t d[32];
    vorka::sm3::hash(msg.data(), n, d);
    expect(ref_hash(msg.data(), n) == std::vector<uint8_t>(d, d + 32), "sm3 hash", n);
  }
  // Key derivation: the digests of z || counter, for shared secrets around the block boundary
  // and outputs around the digest size.
  for (size_t zlen : {0, 1, 32, 55, 56, 59, 60, 63, 64, 65, 100, 128}) {
    Buf z(zlen);
    fill(z.data(), zlen);
    for (size_t outlen : {0, 1, 31, 32, 33, 64, 100, 257, 1000}) {
      std::vector<uint8_t> want;
      for (uint32_t ct = 1; want.size() < outlen; ++ct) {
        std::vector<uint8_t> input(z.data(), z.data() + zlen);
        for (int i = 3; i >= 0; --i) input.push_back(static_cast<uint8_t>(ct >> (8 * i)));
        const std::vector<uint8_t> d = ref_hash(input.data(), input.size());
        want.insert(want.end(), d.begin(), d.end());
      }
      want.resize(outlen);
      Buf out(outlen);
      vorka::sm3::kdf(z.data(), zlen, out.data(), outlen);
      expect(std::memcmp(out.data(), want.data(), outlen) == 0 && out.guards_intact(), "sm3 kdf",
             zlen, outlen);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::printf("usage: sm_paths_check [sm4-path]\n");
    return 1;
  }
  if (argc == 2) {
    setenv("VORKA_SM4_IMPL", argv[1], 1);
    if (std::strcmp(vorka::sm4::implementation_name(), argv[1]) != 0) {
      std::printf("unavailable: %s (runs %s)\n", argv[1], vorka::sm4::implementation_name());
      return 2;
    }
  }
  std::printf("sm4: %s\nsm3: %s\n", vorka::sm4::implementation_name(),
              vorka::sm3::implementation_name());
  check_sm4_words();
  check_sm4_known_answer();
  check_sm4_modes();
  check_sm3_known_answers();
  check_sm3_random();
  if (failures) {
    std::printf("%d failures\n", failures);
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
