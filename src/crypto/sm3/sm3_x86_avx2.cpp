// SM3 code paths for x86-64 CPUs with AVX2 and BMI2. Built with those flags (sm3_flags.cmake) and
// only reached through the dispatcher in sm3.cpp after the CPU was checked.
#if defined(__x86_64__) || defined(_M_X64)
#define VORKA_SM3_AVX512 0
#include "crypto/sm3/sm3_x86.h"

namespace vorka::sm3::detail {
constinit const VectorPath kAvx2{compress_entry, kdf_entry, kLanes};
}
#endif
