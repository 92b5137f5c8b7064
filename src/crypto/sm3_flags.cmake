# Instruction-set flags for the SM3 files that need them. Everything in these files is reached only
# through the run-time dispatcher in sm3.cpp, which checks the CPU first; the rest of the library
# keeps the baseline flags. MSVC itself needs no flags for the intrinsics; clang, also as clang-cl
# (where MSVC is set too), needs them, so the test is the compiler's identity.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang|IntelLLVM)$"
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm3_x86_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi2")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm3_x86_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi2;-mavx512f;-mavx512vl")
endif()
# 64-bit Arm: the SM3 instructions (enabled together with SM4 by the "+sm4" extension). MSVC's
# arm64 compiler and clang-cl build no Arm path.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$" AND NOT MSVC
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm3_armv8.cpp
    PROPERTIES COMPILE_OPTIONS "-march=armv8.2-a+sm4")
endif()
