// Prints the CPU code path each family runs, one "family=path" line each, as chosen from this
// CPU and the environment (VORKA_CPU_PATHS and the per-family variables; src/crypto/dispatch.h).
// For SM4 and GHASH, whose forced names are refused by the importing module, a refused name is
// printed too, with the variable it came from. tests/test_cpu_paths.py runs it beside the module.
#include <cstdio>

#include "crypto/sm2/sm2.h"
#include "crypto/sm3/sm3.h"
#include "crypto/sm4/ghash.h"
#include "crypto/sm4/sm4.h"

namespace {

void refused(const char* family, const char* name, const char* variable) {
  if (name) std::printf("refused %s=%s (from %s)\n", family, name, variable);
}

}  // namespace

int main() {
  using namespace vorka;
  std::printf("sm4=%s\n", sm4::implementation_name());
  std::printf("ghash=%s\n", ghash::implementation_name());
  std::printf("sm3=%s\n", sm3::implementation_name());
  std::printf("sm2-field=%s\n", sm2::field_path_name());
  std::printf("sm2-scan=%s\n", sm2::scan_name());
  std::printf("sm2-base=%s\n", sm2::base_path_name());
  refused("sm4", sm4::refused_forced_path(), sm4::forcing_variable());
  refused("ghash", ghash::refused_forced_path(), ghash::forcing_variable());
  return 0;
}
