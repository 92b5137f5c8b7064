// Private to the SM4 vector sources: the per-vector operations the multi-block driver
// (sm4_kernel.h) needs, written once over the primitives of one register width.
//
// A width W wraps the instructions of one register size (sm4_ymm.h for 256 bits; the 128- and
// 512-bit ones live in the one file that uses each):
//   vec, kLanes, load, store, xor2, xor3, set1 (32-bit lanes), last_block, shift_in (as the
//     driver needs them, see sm4_kernel.h),
//   bcast(p)            the 16 bytes at p (16-byte aligned) in every 128-bit lane,
//   shuffle(t, idx)     PSHUFB: byte idx[i] of the same 128-bit lane of t,
//   unpack{lo,hi}{32,64},
// and, where the S-box or L below uses them: and2, set1_8, srli16<N>, rotl32<N>, and the S-box
// instructions of the policy. An S-box policy S (sm4_aesni.h, sm4_gfni.h) maps every byte of a
// vector through the S-box with S::apply<W>(x).
//
// Everything here has internal linkage and is always inlined, like sm4_kernel.h: each vector
// translation unit compiles its own copy with its own instruction-set flags.
#pragma once
#include <cstdint>

#if defined(_MSC_VER)
#define VORKA_SM4_INLINE __forceinline
#else
#define VORKA_SM4_INLINE inline __attribute__((always_inline))
#endif

namespace vorka::sm4::detail {
namespace {

// Byte shuffles (PSHUFB indices) on little-endian 32-bit lanes.
alignas(16) constexpr uint8_t kShufBswap32[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
alignas(16) constexpr uint8_t kShufRotl8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
alignas(16) constexpr uint8_t kShufRotl16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) constexpr uint8_t kShufRotl24[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

// An affine map of bytes as two 16-entry lookups, one per nibble: the map is the XOR of its values
// on the low and the high nibble (the constant sits in the low-nibble table).
template <class W>
VORKA_SM4_INLINE typename W::vec nibble_map(typename W::vec x, typename W::vec lo,
                                            typename W::vec hi) {
  const typename W::vec m = W::set1_8(0x0F);
  return W::xor2(W::shuffle(lo, W::and2(x, m)),
                 W::shuffle(hi, W::and2(W::template srli16<4>(x), m)));
}

// The traits struct V of sm4_kernel.h for width W and S-box policy S.
template <class W, class S>
struct Ops : W {
  using vec = typename W::vec;

  static VORKA_SM4_INLINE vec sbox(vec x) { return S::template apply<W>(x); }

  // L(b) = b ^ rotl(b, 24) ^ rotl(b ^ rotl(b, 8) ^ rotl(b, 16), 2): three byte shuffles and one
  // shifted rotate instead of four shifted rotates.
  static VORKA_SM4_INLINE vec xor_linear(vec x, vec b) {
    const vec a = W::xor3(b, W::shuffle(b, W::bcast(kShufRotl8)),
                          W::shuffle(b, W::bcast(kShufRotl16)));
    const vec r = W::template rotl32<2>(a);
    return W::xor3(W::xor2(x, b), W::shuffle(b, W::bcast(kShufRotl24)), r);
  }

  static VORKA_SM4_INLINE void transpose(vec& a, vec& b, vec& c, vec& d) {
    const vec bswap = W::bcast(kShufBswap32);
    a = W::shuffle(a, bswap);
    b = W::shuffle(b, bswap);
    c = W::shuffle(c, bswap);
    d = W::shuffle(d, bswap);
    const vec t0 = W::unpacklo32(a, b), t1 = W::unpacklo32(c, d);
    const vec t2 = W::unpackhi32(a, b), t3 = W::unpackhi32(c, d);
    a = W::unpacklo64(t0, t1);
    b = W::unpackhi64(t0, t1);
    c = W::unpacklo64(t2, t3);
    d = W::unpackhi64(t2, t3);
  }
};

}  // namespace
}  // namespace vorka::sm4::detail
