// The portable and SSE2 row scans and the choice among all the widths (sm2_scan.h).
#include "crypto/sm2_scan.h"

#include <cstring>

#include "crypto/common.h"
#include "crypto/cpu.h"
#include "crypto/dispatch.h"
#include "crypto/sm2.h"

#if defined(VORKA_SM2_SCAN_X86)
#include <emmintrin.h>
#endif

namespace vorka::sm2::detail {

void scan_portable(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  constexpr int kLimbs = sizeof(Affine) / 8;
  uint64_t acc[kLimbs] = {};
  for (int j = 0; j < count; ++j) {
    const uint64_t m = crypto::ct_eq_mask(mag, static_cast<uint64_t>(j + 1));
    uint64_t limbs[kLimbs];
    std::memcpy(limbs, &row[j], sizeof(Affine));
    for (int w = 0; w < kLimbs; ++w) acc[w] |= limbs[w] & m;
  }
  std::memcpy(&r, acc, sizeof(Affine));
}

#if defined(VORKA_SM2_SCAN_X86)
// Four 128-bit pieces per entry; the mask comes from comparing a running index with mag in 32-bit
// lanes (mag <= 64, so the low lane decides and all four agree).
void scan_sse2(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  constexpr int kVecs = sizeof(Affine) / 16;
  __m128i acc[kVecs];
  for (int w = 0; w < kVecs; ++w) acc[w] = _mm_setzero_si128();
  const __m128i want = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(mag)));
  const __m128i one = _mm_set1_epi32(1);
  __m128i index = one;
  for (int j = 0; j < count; ++j) {
    const __m128i m = _mm_cmpeq_epi32(index, want);
    const auto* src = reinterpret_cast<const __m128i*>(&row[j]);
    for (int w = 0; w < kVecs; ++w) acc[w] = _mm_or_si128(acc[w], _mm_and_si128(m, _mm_loadu_si128(src + w)));
    index = _mm_add_epi32(index, one);
  }
  auto* dst = reinterpret_cast<__m128i*>(&r);
  for (int w = 0; w < kVecs; ++w) _mm_storeu_si128(dst + w, acc[w]);
}
#endif

namespace {

struct ScanPath {
  const char* name;
  bool (*supported)(const cpu::Features&);
  ScanFn fn;
};

// Widest first: the first one the CPU supports is the default.
constexpr ScanPath kPaths[] = {
#if defined(VORKA_SM2_SCAN_X86)
    {"avx512", [](const cpu::Features& f) { return f.avx512f; }, scan_avx512},
    {"avx2", [](const cpu::Features& f) { return f.avx2; }, scan_avx2},
    {"sse2", [](const cpu::Features&) { return true; }, scan_sse2},
#endif
    {"portable", [](const cpu::Features&) { return true; }, scan_portable},
};

// A name this CPU cannot run leaves the default in place: the checks that force a width compare
// scan_name() with the name they asked for.
const ScanPath& path() noexcept {
  static const dispatch::Choice<ScanPath> chosen = dispatch::choose(kPaths, "VORKA_SM2_SCAN");
  return *chosen.impl;
}

}  // namespace

ScanFn scan_row() noexcept { return path().fn; }

}  // namespace vorka::sm2::detail

namespace vorka::sm2 {

const char* scan_name() noexcept { return detail::path().name; }

}  // namespace vorka::sm2
