// k*G's 37 fixed-base rows summed in eight vector lanes at once (AVX-512 IFMA), for mul_base
// (sm2_point.cpp), which scans the rows, picks this sum or the scalar one, and finishes the point.
//
// The interface is plain words on purpose: the lane code is compiled with AVX-512 flags, so it
// includes none of the field's or the points' inline functions (a copy of one built with those
// flags could be the one the linker keeps for the whole library).
#pragma once
#include <cstdint>

namespace vorka::sm2::detail {

inline constexpr int kLaneRows = 37;         // the fixed-base table's rows (kBaseWindows)
inline constexpr int kLaneRowEntries = 64;   // entries of a row (kBaseEntries), 64 bytes each


// The field prime p, least significant limb first (as kP0..kP3 of the field code).
inline constexpr uint64_t kLanePrime[4] = {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000,
                                           0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF};

// The sum in Jacobian coordinates as the lanes hold it: coordinate c (x, y, z), limb j (52 bits,
// least significant first) of lane l is limbs[c][j][l]; lane 0 holds the sum, in the field's
// Montgomery form (R = 2^256) but only below 2p, for one reduction by the caller, which also
// wipes it. infinity is all-ones when the sum is the point at infinity.
struct alignas(64) LaneSum {
  uint64_t limbs[3][5][8];
  uint64_t infinity;
};

// Row i's term is the entry of magnitude mag[i] of row i of `table` (kLaneRows rows of
// kLaneRowEntries entries of 64 bytes: x then y, four limbs each, in the field's Montgomery
// form), read by a scan of the whole row, as sm2_scan.h's scans read (the lanes scan for
// themselves, 512 bits wide, between their products); bit i of neg asks for its negation and bit i of zero says mag[i] is 0 (the term is then
// ignored). The scalar must be at most (n - 1) / 2: the caller replaces k by n - k above that.
// mag, neg and zero are secret: they reach only the scan, masks and arithmetic, never a branch
// or an address.
using LaneSumFn = void(LaneSum& out, const void* table, const uint64_t mag[kLaneRows], uint64_t neg,
                       uint64_t zero) noexcept;

// k*G (sm2.h's mul_base) with its rows summed by sum_rows; the constant-time check also runs it
// with the emulated lanes.
bool mul_base_lanes(const uint8_t k[32], uint8_t out[64], LaneSumFn* sum_rows) noexcept;

#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_SM2_LANES_X86 1
namespace ifma {
LaneSumFn sum_rows;  // sm2_lanes_avx512.cpp: needs AVX-512F and AVX-512 IFMA
}
namespace emulated {
LaneSumFn sum_rows;  // the same file built with VORKA_SM2_LANES_EMULATE (the constant-time check)
}
#endif

}  // namespace vorka::sm2::detail
