// Force-included by cmake/clang-cl-msvc-check.cmake before every source. The MinGW headers
// (standing in for the Windows SDK there) define __SIZEOF_INT128__ for clang; MSVC has no 128-bit
// integer, so the code must see none and take the _umul128 / _addcarry_u64 form.
#pragma once
#include <_mingw.h>
#undef __SIZEOF_INT128__
