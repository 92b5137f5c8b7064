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

export PATH="$shims:$PATH"
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$logs/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan:log_exe_name=1"
export PYTHONMALLOC=malloc
export PYTHONPATH="$ROOT/$BUILD:$ROOT/tests${PYTHONPATH:+:$PYTHONPATH}"

status=0
"$PY" -m pytest -q -p no:cacheprovider "$ROOT/tests" "$@" || status=$?
fuzz_start=$(date +%s)
"$PY" "$ROOT/tests/fuzzing.py" --examples "$EXAMPLES" || status=$?
end=$(date +%s)

reports=$(find "$logs" -maxdepth 1 -type f -name '*san*' | sort)
if [ -n "$reports" ]; then
  echo "sanitizer reports:" >&2
  for f in $reports; do echo "== $f" >&2; head -60 "$f" >&2; done
  status=1
fi
echo "sanitize: suite $((fuzz_start - start))s (build included), fuzz $((end - fuzz_start))s, exit $status"
[ "$status" -eq 0 ] && rm -rf "$logs"
exit "$status"
