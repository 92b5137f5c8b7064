# Cross-compiling for 64-bit Arm Linux with Debian's GCC cross compiler (g++-aarch64-linux-gnu).
#   cmake -S . -B build-aarch64/cmake --toolchain cmake/aarch64-linux-gnu.cmake \
#         -DCMAKE_SYSROOT=<arm64 root> -DPython_INCLUDE_DIR=<arm64 root>/usr/include/python3.11 \
#         -DPython_SOABI=cpython-311-aarch64-linux-gnu
# CMAKE_SYSROOT is optional: an arm64 Debian root there supplies the C library and the
# interpreter's multiarch headers (Debian's pyconfig.h includes <aarch64-linux-gnu/python3.11/...>);
# without it the cross compiler's own /usr/aarch64-linux-gnu is used.
# scripts/aarch64-check.sh does this (through pip wheel) and tests the result under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_vorka_cross aarch64-linux-gnu)
# The cross compiler runs here: it is never looked for inside the sysroot (whose arm64 root has
# an aarch64-linux-gnu-g++ of its own).
find_program(CMAKE_C_COMPILER NAMES ${_vorka_cross}-gcc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(CMAKE_CXX_COMPILER NAMES ${_vorka_cross}-g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${_vorka_cross})
endif()

# Programs (cmake, ninja, the host Python) come from the build machine; headers and libraries
# only from the target's root or from paths given explicitly.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
