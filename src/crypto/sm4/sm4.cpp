// SM4: tables, key schedule, the portable code path and the run-time choice of bulk code path.
#include "crypto/sm4/sm4.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/common.h"
#include "crypto/cpu.h"
#include "crypto/dispatch.h"
#include "crypto/sm4/sm4_impl.h"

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

using crypto::rotl32;

constexpr uint32_t linear(uint32_t b) {
  return b ^ rotl32(b, 2) ^ rotl32(b, 10) ^ rotl32(b, 18) ^ rotl32(b, 24);
}
constexpr uint32_t key_linear(uint32_t b) { return b ^ rotl32(b, 13) ^ rotl32(b, 23); }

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

// ---- the S-box without tables ------------------------------------------------------------------
//
// S(x) = A * inv(A * x + c) + c, where inv is inversion in G = GF(2)[t]/(t^8+t^7+t^6+t^5+t^4+t^2+1)
// (inv(0) = 0), A is the circulant bit matrix whose row i (output bit i) is rotl8(0xA7, i), and
// c = 0xD3. The inversion is computed in a tower field isomorphic to G,
//   GF(4)   = GF(2)[w]/(w^2 + w + 1),
//   GF(16)  = GF(4)[z]/(z^2 + z + w),
//   GF(256) = GF(16)[y]/(y^2 + y + wz),
// where an inverse takes a few multiplications in the smaller field and inversion in GF(4) is
// squaring, a linear map. The change of basis into and out of the tower folds into the two affine
// maps around the inversion, so the S-box is: affine map, tower inversion, affine map, all with
// AND, XOR and NOT on bit planes. Plane i holds bit i of many bytes, one per bit position, so one
// pass over the circuit computes the S-box of every byte held in the planes; nothing depends on
// the values in the way of a branch or a memory address.
//
// Byte layout of a tower element: bits 0-3 the GF(16) coefficient of 1, bits 4-7 that of y; in
// GF(16) bits 0-1 and 2-3 the GF(4) coefficients of 1 and z; in GF(4) bit 0 and bit 1 those of 1
// and w. The basis change is found and the whole circuit checked against kSbox at compile time.

template <class T>
struct F4 {
  T h, l;  // h * w + l
};
template <class T>
struct F16 {
  F4<T> h, l;  // h * z + l
};
template <class T>
struct F256 {
  F16<T> h, l;  // h * y + l
};

template <class T>
constexpr F4<T> add(F4<T> a, F4<T> b) { return {T(a.h ^ b.h), T(a.l ^ b.l)}; }
template <class T>
constexpr F16<T> add(F16<T> a, F16<T> b) { return {add(a.h, b.h), add(a.l, b.l)}; }

// (a1 w + a0)(b1 w + b0) with w^2 = w + 1: Karatsuba, three ANDs.
template <class T>
constexpr F4<T> mul(F4<T> a, F4<T> b) {
  const T t = T((a.h ^ a.l) & (b.h ^ b.l)), hh = T(a.h & b.h), ll = T(a.l & b.l);
  return {T(t ^ ll), T(hh ^ ll)};
}
template <class T>
constexpr F4<T> sqr(F4<T> a) { return {a.h, T(a.h ^ a.l)}; }  // also the inverse
template <class T>
constexpr F4<T> mul_w(F4<T> a) { return {T(a.h ^ a.l), a.h}; }
template <class T>
constexpr F4<T> mul_w2(F4<T> a) { return {a.l, T(a.h ^ a.l)}; }

// (ah z + al)(bh z + bl) with z^2 = z + w.
template <class T>
constexpr F16<T> mul(F16<T> a, F16<T> b) {
  const F4<T> ll = mul(a.l, b.l);
  return {add(mul(add(a.h, a.l), add(b.h, b.l)), ll), add(mul_w(mul(a.h, b.h)), ll)};
}
// The element w z of GF(16) times a.
template <class T>
constexpr F16<T> mul_wz(F16<T> a) { return {mul_w(add(a.h, a.l)), mul_w2(a.h)}; }
// 1 / (ah z + al) = (ah z + ah + al) / d with d = w ah^2 + ah al + al^2 (0 for 0).
template <class T>
constexpr F16<T> inv(F16<T> a) {
  const F4<T> d = add(add(mul_w(sqr(a.h)), mul(a.h, a.l)), sqr(a.l));
  const F4<T> di = sqr(d);
  return {mul(a.h, di), mul(add(a.h, a.l), di)};
}
// 1 / (ah y + al) = (ah y + ah + al) / d with d = wz ah^2 + ah al + al^2 (0 for 0).
template <class T>
constexpr F256<T> inv(F256<T> a) {
  const F16<T> d = add(add(mul_wz(mul(a.h, a.h)), mul(a.h, a.l)), mul(a.l, a.l));
  const F16<T> di = inv(d);
  return {mul(a.h, di), mul(add(a.h, a.l), di)};
}
// Only used at compile time, to find the change of basis.
template <class T>
constexpr F256<T> mul(F256<T> a, F256<T> b) {
  const F16<T> ll = mul(a.l, b.l);
  return {add(mul(add(a.h, a.l), add(b.h, b.l)), ll), add(mul_wz(mul(a.h, b.h)), ll)};
}

template <class T>
constexpr F256<T> from_planes(const T (&x)[8]) {
  return {{{x[7], x[6]}, {x[5], x[4]}}, {{x[3], x[2]}, {x[1], x[0]}}};
}
template <class T>
constexpr void to_planes(const F256<T>& a, T (&x)[8]) {
  x[7] = a.h.h.h, x[6] = a.h.h.l, x[5] = a.h.l.h, x[4] = a.h.l.l;
  x[3] = a.l.h.h, x[2] = a.l.h.l, x[1] = a.l.l.h, x[0] = a.l.l.l;
}

// Byte arithmetic for the compile-time derivation.
constexpr uint8_t tower_mul(uint8_t a, uint8_t b) {
  uint8_t pa[8], pb[8], pr[8];
  for (int i = 0; i < 8; ++i) pa[i] = (a >> i) & 1, pb[i] = (b >> i) & 1;
  to_planes(mul(from_planes(pa), from_planes(pb)), pr);
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((pr[i] & 1) << i));
  return r;
}
constexpr uint8_t circulant_a(uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t row = static_cast<uint8_t>((0xA7 << i) | (0xA7 >> (8 - i)));
    r = static_cast<uint8_t>(r | ((std::popcount(static_cast<unsigned>(row & x)) & 1) << i));
  }
  return r;
}
constexpr uint8_t kAffineConst = 0xD3;

// A root b of t^8+t^7+t^6+t^5+t^4+t^2+1 in the tower: t -> b is an isomorphism from G.
constexpr uint8_t tower_root() {
  for (int b = 2; b < 256; ++b) {
    uint8_t p = 1, sum = 0;
    for (int k = 0; k <= 8; ++k) {
      if ((0x1F5 >> k) & 1) sum ^= p;
      p = tower_mul(p, static_cast<uint8_t>(b));
    }
    if (sum == 0) return static_cast<uint8_t>(b);
  }
  return 0;
}
// Images of t^0..t^7 under t -> b: the change of basis is linear, so these eight bytes define it.
struct TowerBasis {
  uint8_t img[8];
};
constexpr TowerBasis tower_basis() {
  const uint8_t b = tower_root();
  TowerBasis basis{};
  uint8_t p = 1;
  for (int k = 0; k < 8; ++k, p = tower_mul(p, b)) basis.img[k] = p;
  return basis;
}
// Computed once: compilers bound the work of each constant evaluation (MSVC and clang tightly).
constexpr TowerBasis kTowerBasis = tower_basis();
constexpr uint8_t to_tower(uint8_t x) {
  uint8_t r = 0;
  for (int k = 0; k < 8; ++k)
    if ((x >> k) & 1) r ^= kTowerBasis.img[k];
  return r;
}
constexpr uint8_t from_tower(uint8_t y) {
  for (int x = 0; x < 256; ++x)
    if (to_tower(static_cast<uint8_t>(x)) == y) return static_cast<uint8_t>(x);
  return 0;
}

// A linear map of bytes as eight row masks packed into a word: byte i selects the input bits
// XORed into output bit i.
template <uint8_t (*F)(uint8_t)>
constexpr uint64_t matrix_of() {
  uint64_t m = 0;
  for (int j = 0; j < 8; ++j) {
    const uint8_t col = F(static_cast<uint8_t>(1 << j));
    for (int i = 0; i < 8; ++i)
      if ((col >> i) & 1) m |= uint64_t{1} << (8 * i + j);
  }
  return m;
}
constexpr uint8_t in_linear(uint8_t x) { return to_tower(circulant_a(x)); }
constexpr uint8_t out_linear(uint8_t y) { return circulant_a(from_tower(y)); }
constexpr uint64_t kInMatrix = matrix_of<in_linear>();
constexpr uint8_t kInConst = to_tower(kAffineConst);
constexpr uint64_t kOutMatrix = matrix_of<out_linear>();

// y = M x + c on planes; the selection by matrix bits happens at compile time.
template <uint64_t M, uint8_t C, size_t I, class T, size_t... J>
constexpr T affine_row(const T (&x)[8], std::index_sequence<J...>) {
  T r = (C >> I) & 1 ? T(~T(0)) : T(0);
  ((r = ((M >> (8 * I + J)) & 1) ? T(r ^ x[J]) : r), ...);
  return r;
}
template <uint64_t M, uint8_t C, class T, size_t... I>
constexpr void affine_rows(const T (&x)[8], T (&y)[8], std::index_sequence<I...>) {
  ((y[I] = affine_row<M, C, I>(x, std::make_index_sequence<8>{})), ...);
}
template <uint64_t M, uint8_t C, class T>
constexpr void affine(const T (&x)[8], T (&y)[8]) {
  affine_rows<M, C>(x, y, std::make_index_sequence<8>{});
}

template <class T>
constexpr void sbox_planes(T (&x)[8]) {
  T y[8];
  affine<kInMatrix, kInConst>(x, y);
  to_planes(inv(from_planes(y)), y);
  affine<kOutMatrix, kAffineConst>(y, x);
}

// Every byte of w through the S-box (T is uint32_t or uint64_t). Plane i is w >> i: bit 8k of it
// is bit i of byte k; the other bits are carried along and dropped at the end.
template <class T>
constexpr T sbox_bytes(T w) {
  constexpr T lsb = T(~T(0)) / 0xFF;  // 0x0101...01
  T x[8];
  for (int i = 0; i < 8; ++i) x[i] = T(w >> i);
  sbox_planes(x);
  T r = 0;
  for (int i = 0; i < 8; ++i) r |= T((x[i] & lsb) << i);
  return r;
}

constexpr bool circuit_matches_table() {
  for (uint32_t x = 0; x < 256; x += 4) {
    const uint32_t s = sbox_bytes<uint32_t>(x | (x + 1) << 8 | (x + 2) << 16 | (x + 3) << 24);
    for (uint32_t k = 0; k < 4; ++k)
      if (((s >> (8 * k)) & 0xFF) != kSbox[x + k]) return false;
  }
  return true;
}
static_assert(circuit_matches_table());

// Swaps bit b + s of word i with bit b of word j, for the bits b in mask m.
inline void swap_move(uint64_t& i, uint64_t& j, uint64_t m, int s) {
  const uint64_t t = ((i >> s) ^ j) & m;
  j ^= t;
  i ^= t << s;
}
// Transposes the 8x8 bit matrix in byte k of the eight words, for each k: afterwards bit j of
// byte k of w[i] is what bit i of byte k of w[j] was. Its own inverse.
inline void transpose8(uint64_t (&w)[8]) {
  for (int i = 0; i < 4; ++i) swap_move(w[i], w[i + 4], 0x0F0F0F0F0F0F0F0Full, 4);
  for (int i : {0, 1, 4, 5}) swap_move(w[i], w[i + 2], 0x3333333333333333ull, 2);
  for (int i : {0, 2, 4, 6}) swap_move(w[i], w[i + 1], 0x5555555555555555ull, 1);
}
// Every byte of the 64 in w through the S-box, all of them in one pass over the circuit.
inline void sbox_64(uint64_t (&w)[8]) {
  transpose8(w);
  sbox_planes(w);
  transpose8(w);
}

using crypto::load_be32;
using crypto::store_be32;

uint32_t sub_word_portable(uint32_t a) noexcept { return sbox_bytes<uint32_t>(a); }

// One block, serially (CBC encryption, single blocks): one pass over the circuit per round, for
// the four bytes of that round.
inline void block(const uint32_t rk[32], uint32_t& x0, uint32_t& x1, uint32_t& x2, uint32_t& x3) {
  for (int i = 0; i < 32; i += 4) {
    x0 ^= linear(sbox_bytes<uint32_t>(x1 ^ x2 ^ x3 ^ rk[i]));
    x1 ^= linear(sbox_bytes<uint32_t>(x2 ^ x3 ^ x0 ^ rk[i + 1]));
    x2 ^= linear(sbox_bytes<uint32_t>(x3 ^ x0 ^ x1 ^ rk[i + 2]));
    x3 ^= linear(sbox_bytes<uint32_t>(x0 ^ x1 ^ x2 ^ rk[i + 3]));
  }
}

void cbc_encrypt_portable(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                          uint8_t* out, size_t n) noexcept {
  // The chaining value stays in registers as words from one block to the next.
  uint32_t c0 = load_be32(iv), c1 = load_be32(iv + 4), c2 = load_be32(iv + 8), c3 = load_be32(iv + 12);
  for (; n; --n, in += 16, out += 16) {
    uint32_t x0 = c0 ^ load_be32(in), x1 = c1 ^ load_be32(in + 4), x2 = c2 ^ load_be32(in + 8),
             x3 = c3 ^ load_be32(in + 12);
    block(rk, x0, x1, x2, x3);
    c0 = x3, c1 = x2, c2 = x1, c3 = x0;
    store_be32(out, c0);
    store_be32(out + 4, c1);
    store_be32(out + 8, c2);
    store_be32(out + 12, c3);
  }
}

// Sixteen blocks side by side: the S-box inputs of one round are 64 bytes, one pass over the
// circuit. x[j][b] is word j of block b.
constexpr int kWide = 16;

template <int A>
inline void wide_step(uint32_t (&x)[4][kWide], uint32_t k) {
  uint64_t w[8];
  for (int i = 0; i < 8; ++i) {
    const uint32_t lo = x[(A + 1) & 3][2 * i] ^ x[(A + 2) & 3][2 * i] ^ x[(A + 3) & 3][2 * i] ^ k;
    const uint32_t hi =
        x[(A + 1) & 3][2 * i + 1] ^ x[(A + 2) & 3][2 * i + 1] ^ x[(A + 3) & 3][2 * i + 1] ^ k;
    w[i] = uint64_t{lo} | uint64_t{hi} << 32;
  }
  sbox_64(w);
  for (int i = 0; i < 8; ++i) {
    x[A][2 * i] ^= linear(static_cast<uint32_t>(w[i]));
    x[A][2 * i + 1] ^= linear(static_cast<uint32_t>(w[i] >> 32));
  }
}

// kWide blocks from `in` to `out` (which may be the same buffer).
void wide_blocks(const uint32_t rk[32], const uint8_t* in, uint8_t* out) {
  uint32_t x[4][kWide];
  for (int b = 0; b < kWide; ++b)
    for (int j = 0; j < 4; ++j) x[j][b] = load_be32(in + 16 * b + 4 * j);
  for (int i = 0; i < 32; i += 4) {
    wide_step<0>(x, rk[i]);
    wide_step<1>(x, rk[i + 1]);
    wide_step<2>(x, rk[i + 2]);
    wide_step<3>(x, rk[i + 3]);
  }
  for (int b = 0; b < kWide; ++b)
    for (int j = 0; j < 4; ++j) store_be32(out + 16 * b + 4 * j, x[3 - j][b]);
  crypto::wipe_object(x);
}

inline void one_block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) {
  uint32_t x0 = load_be32(in), x1 = load_be32(in + 4), x2 = load_be32(in + 8), x3 = load_be32(in + 12);
  block(rk, x0, x1, x2, x3);
  store_be32(out, x3);
  store_be32(out + 4, x2);
  store_be32(out + 8, x1);
  store_be32(out + 12, x0);
}

// Below this many blocks, a partial batch costs more than the blocks one at a time.
constexpr size_t kWideMin = 4;

void ecb_portable(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t n) noexcept {
  for (; n >= kWide; n -= kWide, in += 16 * kWide, out += 16 * kWide) wide_blocks(rk, in, out);
  if (n >= kWideMin) {
    uint8_t buf[16 * kWide] = {};
    std::memcpy(buf, in, 16 * n);
    wide_blocks(rk, buf, buf);
    std::memcpy(out, buf, 16 * n);
    crypto::wipe_object(buf);
    return;
  }
  for (; n; --n, in += 16, out += 16) one_block(rk, in, out);
}

void cbc_decrypt_portable(const uint32_t rk[32], const uint8_t iv[16], const uint8_t* in,
                          uint8_t* out, size_t n) noexcept {
  // `in` may be `out`: keep the ciphertext needed for chaining before it is overwritten.
  uint8_t cur[16 * kWide], plain[16 * kWide], prev[16];
  std::memcpy(prev, iv, 16);
  while (n) {
    const size_t m = n < kWide ? n : kWide;
    std::memcpy(cur, in, 16 * m);
    if (m >= kWideMin) {
      std::memset(cur + 16 * m, 0, 16 * (kWide - m));
      wide_blocks(rk, cur, plain);
    } else {
      for (size_t b = 0; b < m; ++b) one_block(rk, cur + 16 * b, plain + 16 * b);
    }
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(plain[i] ^ prev[i]);
    for (size_t i = 16; i < 16 * m; ++i) out[i] = static_cast<uint8_t>(plain[i] ^ cur[i - 16]);
    std::memcpy(prev, cur + 16 * (m - 1), 16);
    n -= m, in += 16 * m, out += 16 * m;
  }
  crypto::wipe_object(plain);
}

struct Impl {
  const char* name;
  bool (*supported)(const cpu::Features&);
  detail::EcbFn ecb;
  detail::CbcFn cbc_encrypt;
  detail::CbcFn cbc_decrypt;
  detail::SubFn sub;  // the S-box on each byte of a word, for the key schedule and single words
};

// In order of preference; the first supported entry is the default. Every routine of every path
// computes the S-box without tables in memory (armv8-sm4's single word looks it up in registers).
constexpr Impl kImpls[] = {
#ifdef VORKA_SM4_X86
    // The single-word S-box of this path is the gfni-avx2 one (128-bit GFNI in VEX encoding).
    {"gfni-avx512",
     [](const cpu::Features& f) {
       return f.gfni && f.avx2 && f.avx512f && f.avx512bw && f.avx512vl;
     },
     detail::ecb_gfni_avx512, detail::cbc_encrypt_gfni_avx512, detail::cbc_decrypt_gfni_avx512,
     detail::sub_word_gfni_avx2},
    {"gfni-avx2", [](const cpu::Features& f) { return f.gfni && f.avx2; }, detail::ecb_gfni_avx2,
     detail::cbc_encrypt_gfni_avx2, detail::cbc_decrypt_gfni_avx2, detail::sub_word_gfni_avx2},
    // The single-word S-box of this path is the 128-bit AES-NI one.
    {"aesni-avx2", [](const cpu::Features& f) { return f.aesni && f.vaes && f.avx2 && f.ssse3; },
     detail::ecb_aesni_avx2, detail::cbc_encrypt_aesni_avx2, detail::cbc_decrypt_aesni_avx2,
     detail::sub_word_aesni},
    {"aesni", [](const cpu::Features& f) { return f.aesni && f.ssse3; }, detail::ecb_aesni,
     detail::cbc_encrypt_aesni, detail::cbc_decrypt_aesni, detail::sub_word_aesni},
#endif
#ifdef VORKA_SM4_ARM64
    {"armv8-sm4", [](const cpu::Features& f) { return f.neon && f.sm4; }, detail::ecb_armv8_sm4,
     detail::cbc_encrypt_armv8_sm4, detail::cbc_decrypt_armv8_sm4, detail::sub_word_armv8_sm4},
    {"armv8-aes", [](const cpu::Features& f) { return f.neon && f.aes; }, detail::ecb_armv8_aes,
     detail::cbc_encrypt_armv8_aes, detail::cbc_decrypt_armv8_aes, detail::sub_word_armv8_aes},
#endif
    {"portable", [](const cpu::Features&) { return true; }, ecb_portable, cbc_encrypt_portable,
     cbc_decrypt_portable, sub_word_portable},
};

const dispatch::Choice<Impl>& choice() {
  static const dispatch::Choice<Impl> chosen =
      dispatch::choose(kImpls, "sm4", "VORKA_SM4_IMPL");
  return chosen;
}

const Impl& impl() { return *choice().impl; }

}  // namespace

uint32_t sub_word(uint32_t a) noexcept { return impl().sub(a); }

uint32_t key_transform(uint32_t a) noexcept { return key_linear(impl().sub(a)); }

uint32_t round_transform(uint32_t a) noexcept { return linear(impl().sub(a)); }

void expand_key(const uint8_t key[16], uint32_t rk[32]) noexcept {
  const detail::SubFn sub = impl().sub;
  uint32_t k0 = load_be32(key) ^ kFK[0], k1 = load_be32(key + 4) ^ kFK[1];
  uint32_t k2 = load_be32(key + 8) ^ kFK[2], k3 = load_be32(key + 12) ^ kFK[3];
  for (int i = 0; i < 32; i += 4) {
    rk[i] = k0 ^= key_linear(sub(k1 ^ k2 ^ k3 ^ kCK[i]));
    rk[i + 1] = k1 ^= key_linear(sub(k2 ^ k3 ^ k0 ^ kCK[i + 1]));
    rk[i + 2] = k2 ^= key_linear(sub(k3 ^ k0 ^ k1 ^ kCK[i + 2]));
    rk[i + 3] = k3 ^= key_linear(sub(k0 ^ k1 ^ k2 ^ kCK[i + 3]));
  }
}

// A single block is CBC encryption of one block from a zero chaining value: the path's serial
// routine, the fastest for one block.
void crypt_block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) noexcept {
  static constexpr uint8_t kZero[16] = {};
  impl().cbc_encrypt(rk, kZero, in, out, 1);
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

const char* refused_forced_path() noexcept { return choice().refused_name(); }

const char* forcing_variable() noexcept { return choice().forced_by; }

size_t runnable_paths(const char** names, size_t max) noexcept {
  return dispatch::runnable(kImpls, names, max);
}

}  // namespace vorka::sm4
