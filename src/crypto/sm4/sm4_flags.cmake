# Instruction-set flags for the SM4 vector code paths and the GHASH paths of SM4-GCM, one file
# per path. The code in these files runs only after sm4.cpp or ghash.cpp has checked the CPU, so
# the flags must not reach any other file. Paths are relative to this file, so the native test
# project (tests/native) includes it too.
# Which compilers get flags: isa_flags.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../isa_flags.cmake)
if(VORKA_ISA_FLAGS_X86)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_aesni.cpp
    PROPERTIES COMPILE_OPTIONS "-mssse3;-maes")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_aesni_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-maes;-mvaes")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_gfni_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mgfni")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_gfni_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx512vl;-mgfni")
  # GHASH for SM4-GCM: carry-less multiplication on 128, 256 and 512-bit vectors.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ghash_pclmul.cpp
    PROPERTIES COMPILE_OPTIONS "-mssse3;-mpclmul")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ghash_vpclmul_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mpclmul;-mvpclmulqdq")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ghash_vpclmul_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx512vl;-mpclmul;-mvpclmulqdq")
endif()
# 64-bit Arm: the SM4 extension and the AES one (named "crypto", the name GCC 12's intrinsics
# require), each for its one file.
if(VORKA_ISA_FLAGS_ARM64)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_armv8.cpp
    PROPERTIES COMPILE_OPTIONS "-march=armv8.2-a+sm4")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_armv8_aes.cpp
    PROPERTIES COMPILE_OPTIONS "-march=armv8-a+crypto")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ghash_armv8.cpp
    PROPERTIES COMPILE_OPTIONS "-march=armv8-a+crypto")
endif()
