// The portable and SSE2 row scans and the choice among all the widths (sm2_scan.h).
#include "crypto/sm2/sm2_scan.h"

#include "crypto/common.h"
#include "crypto/cpu.h"
#include "crypto/dispatch.h"
#include "crypto/sm2/sm2.h"
#include "crypto/sm2/sm2_masked_read.h"

namespace vorka::sm2::detail {

void scan_portable(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  masked_read_portable(r, row, count, mag);
}

#if defined(VORKA_SM2_SCAN_X86)
void scan_sse2(Affine& r, const Affine* row, int count, uint64_t mag) noexcept {
  masked_read_sse2(r, row, count, mag);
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

// A name this CPU cannot run leaves the default in place (the modules refuse to import, and the
// native checks that force a width compare scan_name() with the name they asked for).
const dispatch::Choice<ScanPath>& choice() noexcept {
  static const dispatch::Choice<ScanPath> chosen =
      dispatch::choose(kPaths, "sm2-scan", "VORKA_SM2_SCAN");
  return chosen;
}

const ScanPath& path() noexcept { return *choice().impl; }


}  // namespace

ScanFn scan_row() noexcept { return path().fn; }

}  // namespace vorka::sm2::detail

namespace vorka::sm2 {

const char* scan_name() noexcept { return detail::path().name; }

dispatch::Refusal scan_path_refusal() noexcept {
  return dispatch::refusal<detail::kPaths>(detail::choice());
}

}  // namespace vorka::sm2
