# Which per-file instruction-set flags this build gives, for sm3_flags.cmake and sm4_flags.cmake:
#   VORKA_ISA_FLAGS_X86    GCC-style -m flags for the x86-64 vector files. MSVC itself needs no
#                          flags for these intrinsics; clang, also as clang-cl (where MSVC is set
#                          too), needs them, so the test is the compiler's identity.
#   VORKA_ISA_FLAGS_ARM64  -march extensions for the 64-bit Arm files. MSVC's arm64 compiler and
#                          clang-cl build no Arm path (those sources compile to nothing there).
set(VORKA_ISA_FLAGS_X86 OFF)
set(VORKA_ISA_FLAGS_ARM64 OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang|IntelLLVM)$"
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VORKA_ISA_FLAGS_X86 ON)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$" AND NOT MSVC
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(VORKA_ISA_FLAGS_ARM64 ON)
endif()
