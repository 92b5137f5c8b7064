# Compile-only check of the MSVC code paths: clang-cl (clang in MSVC mode, x86_64-pc-windows-msvc)
# with the MinGW-w64 C and C++ headers standing in for the Windows SDK and the MSVC library, which
# this machine does not have. Nothing is linked; scripts/windows-check.sh builds the vorka_crypto
# target with it. The compiler is the clang-cl on PATH (a link named clang-cl to clang works).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
find_program(CMAKE_CXX_COMPILER NAMES clang-cl REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
find_program(CMAKE_AR NAMES llvm-lib llvm-lib-14 REQUIRED)
find_program(CMAKE_LINKER NAMES lld-link lld-link-14)
find_program(CMAKE_MT NAMES llvm-mt llvm-mt-14)
# There are no MSVC libraries to link against, so CMake's compiler checks only compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

file(GLOB _vorka_libstdcxx /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++)
list(GET _vorka_libstdcxx 0 _vorka_libstdcxx)
if(NOT EXISTS "${_vorka_libstdcxx}/x86_64-w64-mingw32")
  message(FATAL_ERROR "MinGW-w64 C++ headers not found (g++-mingw-w64-x86-64-posix)")
endif()
# The MinGW headers are written for GCC or MSVC itself: without __GNUC__ they blank out
# __attribute__ (which clang's own intrinsic headers need) and put __declspec where clang rejects
# it, so __GNUC__ is defined for them (-fgnuc-version). The code under test checks _MSC_VER before
# __GNUC__ except for one optimisation barrier (VORKA_SM3_PIN), which then takes the GCC form.
# _INC_SETJMPEX keeps MinGW's two-argument _setjmp from clashing with the one in clang's intrin.h.
# libstdc++ expects __STRICT_ANSI__ with -std=c++20, which clang-cl does not define.
# MSVC has neither unsigned __int128 nor GNU inline assembly; with __SIZEOF_INT128__ undefined
# (msvc-check-prelude.h, after the MinGW headers define it) and VORKA_SM2_NO_ASM the code takes
# the paths MSVC takes (_umul128, _addcarry_u64).
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  "/FI${CMAKE_CURRENT_LIST_DIR}/msvc-check-prelude.h -DVORKA_SM2_NO_ASM"
  "-fgnuc-version=12 -D_INC_SETJMPEX -D__STRICT_ANSI__"
  "-imsvc ${_vorka_libstdcxx} -imsvc ${_vorka_libstdcxx}/x86_64-w64-mingw32"
  "-imsvc /usr/x86_64-w64-mingw32/include")
