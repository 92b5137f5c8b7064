// SM4: tables, key schedule, the portable code path and the run-time choice of bulk code path.
#include "crypto/sm4.h"

#include <cstdlib>
#include <cstring>

#include "crypto/cpu.h"
#include "crypto/sm4_impl.h"

namespace vorka::sm4 {

// constexpr so the round tables below can be built from it at compile time.
constexpr uint8_t kSbox[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};

constexpr uint32_t kCK[32] = {
    0x00070E15, 0x1C232A31, 0x383F464D, 0x545B6269, 0x70777E85, 0x8C939AA1, 0xA8AFB6BD, 0xC4CBD2D9,
    0xE0E7EEF5, 0xFC030A11, 0x181F262D, 0x343B4249, 0x50575E65, 0x6C737A81, 0x888F969D, 0xA4ABB2B9,
    0xC0C7CED5, 0xDCE3EAF1, 0xF8FF060D, 0x141B2229, 0x30373E45, 0x4C535A61, 0x686F767D, 0x848B9299,
    0xA0A7AEB5, 0xBCC3CAD1, 0xD8DFE6ED, 0xF4FB0209, 0x10171E25, 0x2C333A41, 0x484F565D, 0x646B7279,
};

namespace {

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

constexpr uint32_t linear(uint32_t b) {
  return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}

// The CK table is the documented byte formula; check every entry at compile time.
constexpr bool ck_matches_formula() {
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t v = 0;
    for (uint32_t j = 0; j < 4; ++j) v = (v << 8) | (((4 * i + j) * 7) & 0xFF);
    if (kCK[i] != v) return false;
  }
  return true;
}
static_assert(ck_matches_formula());

// Round tables: t[j][x] is L(S(x)) for the byte x placed j bytes from the most significant end.
// L commutes with rotating its word by whole bytes, so T(a) is the XOR of four lookups.
//
// These lookups are indexed by secret data, so their timing can depend on the cache state. They
// are used by the portable path and by the serial routines (single blocks, the key schedule and
// CBC encryption where no constant-time vector routine exists). The vector paths do not use
// tables: their S-box is computed with GFNI or AES-NI instructions.
struct RoundTables {
  uint32_t t[4][256];
};
constexpr RoundTables make_round_tables() {
  RoundTables r{};
  for (int x = 0; x < 256; ++x) {
    const uint32_t b = linear(uint32_t{kSbox[x]} << 24);
    for (int j = 0; j < 4; ++j) r.t[j][x] = j == 0 ? b : rotl(b, 32 - 8 * j);
  }
  return r;
}
alignas(64) constexpr RoundTables kRound = make_round_tables();

inline uint32_t load_be(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void store_be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t table_round(uint32_t a) {
  return kRound.t[0][a >> 24] ^ kRound.t[1][(a >> 16) & 0xFF] ^ kRound.t[2][(a >> 8) & 0xFF] ^
         kRound.t[3][a & 0xFF];
}

// The 32 rounds on the words of one block; on return x3, x2, x1, x0 are the output words. In each
// round the word written by the previous round is XORed in last, so only one XOR of the S-box
// input waits for it.
inline void rounds(const uint32_t rk[32], uint32_t& x0, uint32_t& x1, uint32_t& x2, uint32_t& x3) {
  for (int i = 0; i < 32; i += 4) {
    x0 ^= table_round((x1 ^ x2 ^ rk[i]) ^ x3);
    x1 ^= table_round((x2 ^ x3 ^ rk[i + 1]) ^ x0);
    x2 ^= table_round((x3 ^ x0 ^ rk[i + 2]) ^ x1);
    x3 ^= table_round((x0 ^ x1 ^ rk[i + 3]) ^ x2);
  }
}

inline void block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) {
  uint32_t x0 = load_be(in), x1 = load_be(in + 4), x2 = load_be(in + 8), x3 = load_be(in + 12);
  rounds(rk, x0, x1, x2, x3);
  store_be(out, x3);
  store_be(out + 4, x2);
  store_be(out + 8, x1);
  store_be(out + 12, x0);
}

// Two independent blocks per pass give the out-of-order core two dependency chains to overlap.
inline void block2(const uint32_t rk[32], const uint8_t in[32], uint8_t out[32]) {
  uint32_t a0 = load_be(in), a1 = load_be(in + 4), a2 = load_be(in + 8), a3 = load_be(in + 12);
  uint32_t b0 = load_be(in + 16), b1 = load_be(in + 20), b2 = load_be(in + 24),
           b3 = load_be(in + 28);
  for (int i = 0; i < 32; i += 4) {
    a0 ^= table_round(a1 ^ a2 ^ a3 ^ rk[i]);
    b0 ^= table_round(b1 ^ b2 ^ b3 ^ rk[i]);
    a1 ^= table_round(a2 ^ a3 ^ a0 ^ rk[i + 1]);
    b1 ^= table_round(b2 ^ b3 ^ b0 ^ rk[i + 1]);
    a2 ^= table_round(a3 ^ a0 ^ a1 ^ rk[i + 2]);
    b2 ^= table_round(b3 ^ b0 ^ b1 ^ rk[i + 2]);
    a3 ^= table_round(a0 ^ a1 ^ a2 ^ rk[i + 3]);
    b3 ^= table_round(b0 ^ b1 ^ b2 ^ rk[i + 3]);
  }
  store_be(out, a3);
  store_be(out + 4, a2);
  store_be(out + 8, a1);
  store_be(out + 12, a0);
  store_be(out + 16, b3);
  store_be(out + 20, b2);
  store_be(out + 24, b1);
  store_be(out + 28, b0);
}

void ecb_portable(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t n) noexcept {
  for (; n >= 2; n -= 2, in += 32, out += 32) block2(rk, in, out);
  if (n) block(rk, in, out);
}

void cbc_encrypt_portable(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                          uint8_t* out, size_t n) noexcept {
  // The chaining value stays in registers as words from one block to the next.
  uint32_t c0 = load_be(iv), c1 = load_be(iv + 4), c2 = load_be(iv + 8), c3 = load_be(iv + 12);
  for (; n; --n, in += 16, out += 16) {
    uint32_t x0 = c0 ^ load_be(in), x1 = c1 ^ load_be(in + 4), x2 = c2 ^ load_be(in + 8),
             x3 = c3 ^ load_be(in + 12);
    rounds(rk, x0, x1, x2, x3);
    c0 = x3, c1 = x2, c2 = x1, c3 = x0;
    store_be(out, c0);
    store_be(out + 4, c1);
    store_be(out + 8, c2);
    store_be(out + 12, c3);
  }
}

void cbc_decrypt_portable(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                          uint8_t* out, size_t n) noexcept {
  // `in` may be `out`: keep the ciphertext needed for the next block before it is overwritten.
  uint8_t prev[32], cur[32], plain[32];
  std::memcpy(prev + 16, iv, 16);
  for (; n >= 2; n -= 2, in += 32, out += 32) {
    std::memcpy(cur, in, 32);
    block2(rk, cur, plain);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(plain[i] ^ prev[16 + i]);
    for (int i = 16; i < 32; ++i) out[i] = static_cast<uint8_t>(plain[i] ^ cur[i - 16]);
    std::memcpy(prev + 16, cur + 16, 16);
  }
  if (n) {
    std::memcpy(cur, in, 16);
    block(rk, cur, plain);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(plain[i] ^ prev[16 + i]);
  }
}

struct Impl {
  const char* name;
  bool (*supported)(const cpu::Features&);
  detail::EcbFn ecb;
  detail::CbcFn cbc_encrypt;
  detail::CbcFn cbc_decrypt;
};

// In order of preference; the first supported entry is the default.
constexpr Impl kImpls[] = {
#ifdef VORKA_SM4_X86
    {"gfni-avx512",
     [](const cpu::Features& f) { return f.gfni && f.avx512f && f.avx512bw && f.avx512vl; },
     detail::ecb_gfni_avx512, detail::cbc_encrypt_gfni_avx512, detail::cbc_decrypt_gfni_avx512},
    {"gfni-avx2", [](const cpu::Features& f) { return f.gfni && f.avx2; }, detail::ecb_gfni_avx2,
     cbc_encrypt_portable, detail::cbc_decrypt_gfni_avx2},
    {"aesni-avx2", [](const cpu::Features& f) { return f.aesni && f.vaes && f.avx2; },
     detail::ecb_aesni_avx2, cbc_encrypt_portable, detail::cbc_decrypt_aesni_avx2},
    {"aesni", [](const cpu::Features& f) { return f.aesni && f.ssse3; }, detail::ecb_aesni,
     cbc_encrypt_portable, detail::cbc_decrypt_aesni},
#endif
    {"portable", [](const cpu::Features&) { return true; }, ecb_portable, cbc_encrypt_portable,
     cbc_decrypt_portable},
};

const Impl& select_impl() {
  const cpu::Features& f = cpu::features();
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // getenv: read once, the value is copied out immediately
#endif
  const char* forced = std::getenv("VORKA_SM4_IMPL");
  if (forced) {
    for (const Impl& i : kImpls)
      if (std::strcmp(forced, i.name) == 0 && i.supported(f)) return i;
  }
  for (const Impl& i : kImpls)
    if (i.supported(f)) return i;
  return kImpls[sizeof(kImpls) / sizeof(kImpls[0]) - 1];
}

const Impl& impl() {
  static const Impl& chosen = select_impl();
  return chosen;
}

}  // namespace

uint32_t sub_word(uint32_t a) noexcept {
  return (uint32_t{kSbox[a >> 24]} << 24) | (uint32_t{kSbox[(a >> 16) & 0xFF]} << 16) |
         (uint32_t{kSbox[(a >> 8) & 0xFF]} << 8) | kSbox[a & 0xFF];
}

uint32_t key_transform(uint32_t a) noexcept {
  const uint32_t b = sub_word(a);
  return b ^ rotl(b, 13) ^ rotl(b, 23);
}

uint32_t round_transform(uint32_t a) noexcept { return table_round(a); }

void expand_key(const uint8_t key[16], uint32_t rk[32]) noexcept {
  uint32_t k0 = load_be(key) ^ kFK[0], k1 = load_be(key + 4) ^ kFK[1];
  uint32_t k2 = load_be(key + 8) ^ kFK[2], k3 = load_be(key + 12) ^ kFK[3];
  for (int i = 0; i < 32; i += 4) {
    rk[i] = k0 ^= key_transform(k1 ^ k2 ^ k3 ^ kCK[i]);
    rk[i + 1] = k1 ^= key_transform(k2 ^ k3 ^ k0 ^ kCK[i + 1]);
    rk[i + 2] = k2 ^= key_transform(k3 ^ k0 ^ k1 ^ kCK[i + 2]);
    rk[i + 3] = k3 ^= key_transform(k0 ^ k1 ^ k2 ^ kCK[i + 3]);
  }
}

void crypt_block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) noexcept {
  block(rk, in, out);
}

void crypt_ecb(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks) noexcept {
  if (nblocks) impl().ecb(rk, in, out, nblocks);
}

void cbc_encrypt(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                 size_t nblocks) noexcept {
  if (nblocks) impl().cbc_encrypt(rk, iv, in, out, nblocks);
}

void cbc_decrypt(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                 size_t nblocks) noexcept {
  if (nblocks) impl().cbc_decrypt(rk, iv, in, out, nblocks);
}

const char* implementation_name() noexcept { return impl().name; }

}  // namespace vorka::sm4
