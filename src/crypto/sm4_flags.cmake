# Instruction-set flags for the SM4 vector code paths, one file per path. The code in these files
# runs only after sm4.cpp has checked the CPU, so the flags must not reach any other file. Paths
# are relative to this file, so the native test project (tests/native) includes it too.
# MSVC itself needs no flags for these intrinsics; clang, also as clang-cl (where MSVC is set
# too), needs them, so the test is the compiler's identity.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang|IntelLLVM)$"
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_aesni.cpp
    PROPERTIES COMPILE_OPTIONS "-mssse3;-maes")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_aesni_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-maes;-mvaes")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_gfni_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mgfni")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_gfni_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx512vl;-mgfni")
endif()
# 64-bit Arm: the SM4 extension and the AES one (named "crypto", the name GCC 12's intrinsics
# require), each for its one file. MSVC's arm64 compiler and clang-cl build neither path: their
# sources compile to nothing there.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$" AND NOT MSVC
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_armv8.cpp
    PROPERTIES COMPILE_OPTIONS "-march=armv8.2-a+sm4")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm4_armv8_aes.cpp
    PROPERTIES COMPILE_OPTIONS "-march=armv8-a+crypto")
endif()
