// The lane sums of k*G (src/crypto/sm2/sm2_lanes_avx512.cpp) on emulated 512-bit vectors, as
// detail::emulated::sum_rows, for sm2_ct_check under valgrind. Included rather than listed as a
// source: the library's file carries AVX-512 compile flags, which must not reach this build.
#define VORKA_SM2_LANES_EMULATE 1
#include "crypto/sm2/sm2_lanes_avx512.cpp"
