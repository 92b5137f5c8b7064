// Constant-time reads of one row of the fixed-base table: every entry is loaded and the wanted one
// is kept by masks, so neither a branch nor an address depends on which entry is wanted. This scan
// is a large share of k*G, so it comes in one file per vector width, picked at first use from the
// CPU's features (or forced by name through VORKA_SM2_SCAN or VORKA_CPU_PATHS, for the checks).
#pragma once
#include <cstdint>

#include "crypto/sm2/sm2_point.h"

namespace vorka::sm2::detail {

// r = row[mag - 1], or all zeros when mag is 0; mag <= count <= 64 is secret.
using ScanSig = void(Affine& r, const Affine* row, int count, uint64_t mag) noexcept;
using ScanFn = ScanSig*;

ScanSig scan_portable;
#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_SM2_SCAN_X86 1
ScanSig scan_sse2;    // sm2_scan.cpp: part of every x86-64
ScanSig scan_avx2;    // sm2_scan_avx2.cpp
ScanSig scan_avx512;  // sm2_scan_avx512.cpp
#endif

// The scan in use, chosen once.
ScanFn scan_row() noexcept;

}  // namespace vorka::sm2::detail
