# Instruction-set flags for the SM2 row scans (sm2_scan_*.cpp) and the lane sums
# (sm2_lanes_avx512.cpp). Their code runs only after sm2_scan.cpp or sm2_point.cpp has checked
# the CPU, so the flags must not reach any other file. Paths are relative
# to this file, so the native test project (tests/native) includes it too. Which compilers get
# flags: isa_flags.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../isa_flags.cmake)
if(VORKA_ISA_FLAGS_X86)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm2_scan_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm2_scan_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sm2_lanes_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512ifma")
endif()
