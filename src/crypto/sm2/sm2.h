// SM2 over the recommended 256-bit curve y^2 = x^3 + ax + b (a = p - 3) of GB/T 32918.5:
// field arithmetic modulo p, scalar arithmetic modulo n, and the scalar multiplications.
// Pure C++: no Python, no allocation.
//
// Byte strings are 32-byte big-endian integers; a point is x then y (64 bytes, affine).
// Operations named *_public may take time that depends on their inputs; every other operation
// runs in constant time: no branch and no memory address depends on the values it is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/dispatch.h"

namespace vorka::sm2 {

inline constexpr size_t kBytes = 32;

// The curve: p, a, b, the order n and the base point G, big-endian.
extern const uint8_t kP[kBytes], kA[kBytes], kB[kBytes], kN[kBytes], kGx[kBytes], kGy[kBytes];

// ---- field elements modulo p -----------------------------------------------------------------
// Any correct modular arithmetic gives the same residues, so callers can evaluate fixed formulas
// with these operations and get exactly the values those formulas define. The representation
// inside Fe is the implementation's own; only the conversions below read or write bytes.
struct Fe {
  uint64_t v[4];
};

void fe_from_bytes(Fe& r, const uint8_t in[kBytes]);  // any 256-bit value, taken modulo p
void fe_to_bytes(uint8_t out[kBytes], const Fe& a);   // canonical residue in [0, p)
void fe_from_u64(Fe& r, uint64_t v);
void fe_add(Fe& r, const Fe& a, const Fe& b);
void fe_sub(Fe& r, const Fe& a, const Fe& b);
void fe_mul(Fe& r, const Fe& a, const Fe& b);
void fe_sqr(Fe& r, const Fe& a);
void fe_half(Fe& r, const Fe& a);                      // a / 2 modulo p
void fe_inv(Fe& r, const Fe& a);                       // a^(p-2): 0 for 0
bool fe_is_zero(const Fe& a);
bool fe_equal(const Fe& a, const Fe& b);

// ---- points ----------------------------------------------------------------------------------

// True when x < p, y < p and (x, y) satisfies the curve equation.
bool on_curve(const uint8_t point[2 * kBytes]);

// Scalar multiplications. The scalar k is any 256-bit value and acts modulo n; the point
// argument must be on the curve (see on_curve). Each returns false, leaving `out` zero, when
// the product is the point at infinity (k = 0 modulo n).
bool mul_base(const uint8_t k[kBytes], uint8_t out[2 * kBytes]);  // k*G, k secret
bool mul_point(const uint8_t k[kBytes], const uint8_t point[2 * kBytes],
               uint8_t out[2 * kBytes]);  // k*P, k secret
bool mul_point_public(const uint8_t k[kBytes], const uint8_t point[2 * kBytes],
                      uint8_t out[2 * kBytes]);  // k*P, k public
bool mul_base_public(const uint8_t k[kBytes], uint8_t out[2 * kBytes]);  // k*G, k public
bool mul_double_public(const uint8_t u[kBytes], const uint8_t v[kBytes],
                       const uint8_t point[2 * kBytes],
                       uint8_t out[2 * kBytes]);  // u*G + v*P, u and v public
// Whether u*G + v*P (u, v public, the point on the curve) is a finite point whose x coordinate is
// congruent to x_mod_n modulo n. x_mod_n is any 256-bit value and acts modulo n. The sum is never
// made affine: for each integer below p that is congruent to x_mod_n (at most two, as n < p < 2n)
// the Jacobian X is compared with it times Z^2.
bool verify_public(const uint8_t u[kBytes], const uint8_t v[kBytes],
                   const uint8_t point[2 * kBytes], const uint8_t x_mod_n[kBytes]);

// ---- scalars modulo n ------------------------------------------------------------------------
// Inputs are any 256-bit values; results are reduced into [0, n).
void sc_reduce(uint8_t out[kBytes], const uint8_t a[kBytes]);
void sc_add(uint8_t out[kBytes], const uint8_t a[kBytes], const uint8_t b[kBytes]);
void sc_sub(uint8_t out[kBytes], const uint8_t a[kBytes], const uint8_t b[kBytes]);
void sc_mul(uint8_t out[kBytes], const uint8_t a[kBytes], const uint8_t b[kBytes]);
void sc_inv(uint8_t out[kBytes], const uint8_t a[kBytes]);  // a^(n-2) modulo n: 0 for 0

// ---- random scalars --------------------------------------------------------------------------
// A uniform scalar from the OS random source, drawn again until it lies in 1..n-1 (a nonce) or in
// 1..n-2 (a private key d, whose 1 + d must be invertible). A redraw happens about once in 2^32
// draws; only the fact that a draw was refused is public. False only when the OS source fails.
enum class ScalarUse { Nonce, PrivateKey };
bool random_scalar(uint8_t out[kBytes], ScalarUse use);

// The field multiplication's product form, for benchmarks and diagnostics: "mulx-adx" (the
// x86-64 assembly) or, on the portable path, how it forms 64x64->128-bit products ("int128",
// "umul128" or "portable").
const char* implementation_name() noexcept;
// The field-multiplication path in use ("mulx-adx" or "portable"): the first the CPU can run,
// or the one the "sm2-field" entry of VORKA_CPU_PATHS (dispatch.h) names when the CPU can run
// it, read when the library is loaded (the choice is one flag read by every multiplication).
const char* field_path_name() noexcept;
// Name of the vector width that scans the fixed-base table ("avx512", "avx2", "sse2" or
// "portable") for the scalar sums of k*G and for u*G (the lane sums below scan with 512-bit
// vectors of their own, between their products): the widest the CPU has, or the one named by VORKA_SM2_SCAN or the "sm2-scan"
// entry of VORKA_CPU_PATHS when the CPU has it, read at the first scalar multiplication.
// A forced name the CPU cannot run leaves the default in place for each of these choices.
const char* scan_name() noexcept;
// How k*G sums its fixed-base rows ("avx512-ifma": in eight vector lanes, or "portable": two
// scalar sums): the first the CPU can run, or the one the "sm2-base" entry of VORKA_CPU_PATHS
// names when the CPU can run it, read at the first k*G.
const char* base_path_name() noexcept;
// A forced name of one of these choices that this CPU cannot run (dispatch.h), for the modules
// to refuse.
dispatch::Refusal field_path_refusal() noexcept;
dispatch::Refusal scan_path_refusal() noexcept;
dispatch::Refusal base_path_refusal() noexcept;

}  // namespace vorka::sm2
