# Compile-only check of the macOS builds (x86_64 and arm64), run on Linux by scripts/macos-check.sh.
# There is no Apple SDK here. The ziglang package (PyPI) brings a clang and the pieces an SDK
# would: Apple's libc headers (taken from the SDK, Apple Public Source License) and LLVM's libc++
# headers; this file points the compiler at them and sets libc++ up the way Apple ships it (with
# the availability markings that reject library features newer than the deployment target).
# The target triple gives the Apple driver defaults: PIC, frame pointers kept, Mach-O output.
# Nothing is linked.
#
# Cache variables (forwarded into CMake's own compiler checks):
#   VORKA_ZIG          the zig executable of the ziglang package
#   VORKA_MACOS_ARCH   x86_64 or arm64
#   VORKA_MACOS_DEFAULT_VISIBILITY  ON: compile without the project's -fvisibility=hidden (as a
#                      build that sets no preset, such as tests/native, does)
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.1)  # macOS 11, the deployment target of the release wheels
set(CMAKE_SYSTEM_PROCESSOR ${VORKA_MACOS_ARCH})
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORKA_ZIG VORKA_MACOS_ARCH VORKA_MACOS_DEFAULT_VISIBILITY)
if(NOT VORKA_MACOS_ARCH MATCHES "^(x86_64|arm64)$" OR NOT EXISTS "${VORKA_ZIG}")
  message(FATAL_ERROR "macos-check.cmake needs VORKA_MACOS_ARCH (x86_64 or arm64) and VORKA_ZIG")
endif()

# `zig clang` is clang itself; `zig c++` would rewrite -march and the optimisation level.
set(CMAKE_CXX_COMPILER ${VORKA_ZIG} clang)
set(CMAKE_CXX_COMPILER_TARGET ${VORKA_MACOS_ARCH}-apple-macos11)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

get_filename_component(_vorka_zig_lib "${VORKA_ZIG}" DIRECTORY)
set(_vorka_zig_lib "${_vorka_zig_lib}/lib")
# libc++ is configured by macros where an installed copy has a __config_site header. These are
# the values of Apple's build: vendor availability markings on, and the visibility markings of
# libc++ itself left in place.
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  "-nostdinc -nostdinc++"
  "-isystem ${_vorka_zig_lib}/libcxx/include -isystem ${_vorka_zig_lib}/libcxxabi/include"
  "-isystem ${_vorka_zig_lib}/include -isystem ${_vorka_zig_lib}/libc/include/any-darwin-any"
  "-D_LIBCPP_ABI_VERSION=1 -D_LIBCPP_ABI_NAMESPACE=__1"
  "-D_LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS=1"
  "-D_LIBCPP_HAS_THREADS=1 -D_LIBCPP_HAS_MONOTONIC_CLOCK=1 -D_LIBCPP_HAS_TERMINAL=1"
  "-D_LIBCPP_HAS_MUSL_LIBC=0 -D_LIBCPP_HAS_FILESYSTEM=1 -D_LIBCPP_HAS_RANDOM_DEVICE=1"
  "-D_LIBCPP_HAS_LOCALIZATION=1 -D_LIBCPP_HAS_UNICODE=1 -D_LIBCPP_HAS_WIDE_CHARACTERS=1"
  "-D_LIBCPP_PSTL_BACKEND_SERIAL=1"
  "-D_LIBCPP_HARDENING_MODE_DEFAULT=_LIBCPP_HARDENING_MODE_NONE"
  "-D_LIBCPP_ASSERTION_SEMANTIC_DEFAULT=_LIBCPP_ASSERTION_SEMANTIC_HARDENING_DEPENDENT")

# The project sets its visibility preset itself, so no command-line option can undo it; CMake's
# rules override hook can, after its rules for the compiler are in place.
if(VORKA_MACOS_DEFAULT_VISIBILITY)
  set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX ${CMAKE_CURRENT_LIST_DIR}/macos-check-default-visibility.cmake)
endif()
