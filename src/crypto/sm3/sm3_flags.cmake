# Instruction-set flags for the SM3 files that need them. Everything in these files is reached only
# through the run-time dispatcher in sm3.cpp, which checks the CPU first; the rest of the library
# keeps the baseline flags. Which compilers get flags: isa_flags.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../isa_flags.cmake)
if(VORKA_ISA_FLAGS_X86)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm3_x86_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi2")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm3_x86_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi2;-mavx512f;-mavx512vl")
endif()
# 64-bit Arm: the SM3 instructions (enabled together with SM4 by the "+sm4" extension).
if(VORKA_ISA_FLAGS_ARM64)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm3_armv8.cpp
    PROPERTIES COMPILE_OPTIONS "-march=armv8.2-a+sm4")
endif()
