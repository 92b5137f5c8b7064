// SM3 code paths for x86-64 CPUs with AVX-512F, AVX-512VL, AVX2 and BMI2. Built with those flags
// (sm3_flags.cmake) and only reached through the dispatcher in sm3.cpp after the CPU was checked.
#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_SM3_AVX512 1
// GCC 12's own AVX-512 headers seed results with a self-initialised "undefined" vector, and
// -Wmaybe-uninitialized reports that once per inlined intrinsic. Nothing here reads such a value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "crypto/sm3/sm3_x86.h"

namespace vorka::sm3::detail {
constinit const VectorPath kAvx512{compress_entry, kdf_entry, kLanes};
}
#endif
