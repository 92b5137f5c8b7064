#!/usr/bin/env bash
# Builds the library with AddressSanitizer and UndefinedBehaviorSanitizer, then runs the whole
# test suite and a fuzzing run against that build. Any sanitizer report fails the script.
#
#   scripts/sanitize.sh                  # suite + fuzz run (VORKA_FUZZ_EXAMPLES per entry point, default 100)
#   scripts/sanitize.sh -k sm2           # extra arguments go to pytest
#
# The interpreter is not instrumented, so the sanitizer runtimes are preloaded into it, and
# PYTHONMALLOC=malloc sends every Python object allocation through the sanitizer's allocator
# (use after free of a Python object is reported, not just of the library's own buffers).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${VORKA_ASAN_BUILD:-build-asan}
PY=$(command -v python3 || command -v python)
PY=$("$PY" -c 'import sys; print(sys.executable)')
EXAMPLES=${VORKA_FUZZ_EXAMPLES:-100}

start=$(date +%s)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$PY" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
ninja -C "$BUILD"

logs=$(mktemp -d "${TMPDIR:-/tmp}/vorka-sanitize.XXXXXX")
shims=$logs/shims
mkdir -p "$shims"
# valgrind runs the uninstrumented native checks of the suite; the sanitizer runtime in its
# client would clash with it, so valgrind alone starts without the preload.
if command -v valgrind >/dev/null; then
  printf '#!/bin/sh\nexec env -u LD_PRELOAD %s "$@"\n' "$(command -v valgrind)" >"$shims/valgrind"
  chmod +x "$shims/valgrind"
fi

# The sanitizer's operator new aborts the process when an allocation fails, where the library
# expects std::bad_alloc (and turns it into MemoryError, e.g. random_hex(2**40)). This shim, loaded
# first, allocates through the sanitizer's malloc (so every check stays) and throws instead.
cat >"$logs/new_shim.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
static void* get(std::size_t n, std::size_t align) {
  void* p;
  if (align > alignof(std::max_align_t)) {
    if (n > SIZE_MAX - align) throw std::bad_alloc();
    const std::size_t size = (n + align - 1) / align * align;  // aligned_alloc wants a multiple
    p = std::aligned_alloc(align, size ? size : align);
  } else {
    p = std::malloc(n ? n : 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n) { return get(n, 0); }
void* operator new[](std::size_t n) { return get(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return get(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return get(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
CPP
g++ -O2 -shared -fPIC -o "$logs/libnew_shim.so" "$logs/new_shim.cpp"

export PATH="$shims:$PATH"
export LD_PRELOAD="$logs/libnew_shim.so $(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# verify_asan_link_order=0: the shim comes before the sanitizer runtime on purpose;
# alloc_dealloc_mismatch=0: new and delete are malloc and free now;
# max_allocation_size_mb, soft_rss_limit_mb: the fuzzing harness caps its address space, which
# the sanitizer's reservations rule out here, so the allocator caps instead (a recipe that asks for
# gigabytes, as Python code repeating bytes by a large int would, gets MemoryError, not the
# machine's out-of-memory killer).
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=4096:soft_rss_limit_mb=6144:verify_asan_link_order=0:alloc_dealloc_mismatch=0:log_path=$logs/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan:log_exe_name=1"
export PYTHONMALLOC=malloc
# pycryptodomex loads its native parts with RTLD_DEEPBIND, which the sanitizer runtime refuses
# (the process exits at the first encrypted key file); its own switch loads them plainly.
export PYCRYPTODOME_DISABLE_DEEPBIND=1
export PYTHONPATH="$ROOT/$BUILD:$ROOT/tests${PYTHONPATH:+:$PYTHONPATH}"

status=0
"$PY" -m pytest -q -p no:cacheprovider "$ROOT/tests" "$@" || status=$?
fuzz_start=$(date +%s)
"$PY" "$ROOT/tests/fuzzing.py" --examples "$EXAMPLES" || status=$?
end=$(date +%s)

reports=$(grep -l -E "ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: " "$logs"/asan* "$logs"/ubsan* 2>/dev/null | sort || true)
if [ -n "$reports" ]; then
  echo "sanitizer reports:" >&2
  for f in $reports; do echo "== $f" >&2; head -60 "$f" >&2; done
  status=1
fi
echo "sanitize: suite $((fuzz_start - start))s (build included), fuzz $((end - fuzz_start))s, exit $status"
[ "$status" -eq 0 ] && rm -rf "$logs"
exit "$status"
