# Cross-compiling for 64-bit Windows with the MinGW-w64 GCC (Debian: g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build-win/cmake --toolchain cmake/mingw-w64-x86_64.cmake \
#         -DPython_INCLUDE_DIR=<win python>/include -DPython_LIBRARY=<win python>/libs/python311.lib \
#         -DPython_SOABI=cp311-win_amd64
# scripts/windows-check.sh does this (through pip wheel) and tests the result under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vorka_mingw x86_64-w64-mingw32)
# Debian's posix thread-model variant first (the package named above), then the default one.
find_program(CMAKE_C_COMPILER NAMES ${_vorka_mingw}-gcc-posix ${_vorka_mingw}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_vorka_mingw}-g++-posix ${_vorka_mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_vorka_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_vorka_mingw})

# Programs (cmake, ninja, the host Python) come from the build machine; headers and libraries
# only from the target's root or from paths given explicitly.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
