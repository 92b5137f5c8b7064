#!/usr/bin/env bash
# The macOS check, run on Linux. There is no Apple SDK or Mac here, so this is a compile-only
# check of the crypto layer, plus a run of the macOS random-source code on Linux:
#   1. runs tests/native/random_fill_check.cpp on the random source built both ways: the Linux
#      form and the getentropy form macOS uses (Linux's C library has getentropy too, with the
#      same 256-byte limit);
#   2. configures the project with CMake for x86_64-apple-macos11 and arm64-apple-macos11
#      (cmake/macos-check.cmake) and builds the vorka_crypto target, so every .cpp under src/crypto is
#      compiled with the flags the real build gives it (sm4_flags.cmake, sm3_flags.cmake), each
#      target twice: with the project's hidden visibility and with the compiler's default;
#   3. inspects the objects: the x86-64 SM2 assembly survived macOS's defaults (frame pointer
#      kept, PIC) in every build, and the random source calls getentropy, not getrandom.
#
# What it checks: that the code compiles as clang compiles it for macOS 11 on both architectures
# (the driver's Apple defaults: Mach-O, PIC, frame pointers kept), against Apple's libc headers and
# against libc++ with Apple's availability markings, warnings shown. The compiler and headers come
# from the ziglang package on PyPI: zig bundles clang and the headers of Apple's SDK (its own libc
# headers, APSL) to cross-compile for macOS.
# What it cannot check: Apple's own clang (AppleClang differs from upstream clang in version and
# in some defaults), the headers of other SDK versions, linking, the Python layer (src/python and
# src/modules need macOS's Python headers), and running anything on macOS. The release workflow
# (.github/workflows/wheels.yml) builds and tests real macOS wheels on hosted Macs.
#
# Installs what it lacks (apt-get for the LLVM binutils and g++; PyPI for cmake, ninja and
# ziglang). Everything it makes stays in build-mac/ (or $VORKA_MAC_DIR). Usage: scripts/macos-check.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${VORKA_MAC_DIR:-$ROOT/build-mac}
HOST_PYTHON=${HOST_PYTHON:-python3}
# The zig release whose clang and headers the toolchain file was written for.
ZIGLANG="ziglang==0.17.1"
ARCHS=(x86_64 arm64)

step() { printf '\n== macos: %s\n' "$*"; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
start=$(date +%s)

step "tools"
need=()
for t in llvm-ar llvm-ranlib llvm-objdump llvm-nm; do
  command -v "$t" >/dev/null || { need+=(llvm); break; }
done
command -v g++ >/dev/null || need+=(g++)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
VENV=$WORK/venv
if [ ! -x "$VENV/bin/python" ]; then
  "$HOST_PYTHON" -m venv "$VENV"
  "$VENV/bin/python" -m pip install -q --upgrade pip
fi
"$VENV/bin/python" -m pip install -q "cmake>=3.21" ninja "$ZIGLANG"
ZIG=$("$VENV/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
echo "compiler: $("$ZIG" clang --version | head -1) (zig $("$ZIG" version))"
# The Python layer is not compiled here, but the project's configure step looks for Python's
# headers; the host's serve.
PY_INCLUDE=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_path("include"))')
[ -f "$PY_INCLUDE/Python.h" ] || { echo "no Python.h in $PY_INCLUDE (install the Python headers)" >&2; exit 1; }

step "random source: the Linux form and the getentropy form, run here"
mkdir -p "$WORK/random"
for form in getrandom getentropy; do
  defs=()
  [ "$form" = getentropy ] && defs=(-DVORKA_RANDOM_GETENTROPY)
  g++ -std=c++20 -O2 -Wall -Wextra "${defs[@]}" -I"$ROOT/src" "$ROOT/src/crypto/random.cpp" \
    "$ROOT/tests/native/random_fill_check.cpp" -o "$WORK/random/check-$form"
  printf '%s: ' "$form"
  "$WORK/random/check-$form"
done

# Where a macOS build keeps frame pointers and makes position-independent code: the driver's
# defaults for the target, shown so the log says what the builds below were compiled with.
step "driver defaults for the Apple targets"
echo 'int f(int x) { return x; }' > "$WORK/probe.cpp"
for arch in "${ARCHS[@]}"; do
  cc1=$("$ZIG" clang --target="$arch-apple-macos11" -O3 -### -c "$WORK/probe.cpp" -o /dev/null 2>&1)
  fp=$(grep -oE -- '-mframe-pointer=[a-z-]+' <<<"$cc1" || true)
  pic=$(grep -oE -- '"-mrelocation-model" "[a-z]+"' <<<"$cc1" | awk '{print $2}' | tr -d '"' || true)
  echo "$arch: ${fp:-no frame-pointer option}, relocation model ${pic:-?}"
  if [ "$fp" = "-mframe-pointer=none" ] || [ -z "$fp" ] || [ "$pic" != pic ]; then
    echo "FAIL: the driver no longer keeps frame pointers with PIC for $arch; the check would not test macOS's defaults" >&2
    exit 1
  fi
done

failed=0
# The shared files and the per-algorithm folders (src/crypto/sm2, sm3, sm4).
mapfile -t sources < <(find "$ROOT/src/crypto" -name '*.cpp' | sort)
for arch in "${ARCHS[@]}"; do
  for visibility in hidden default; do
    step "$arch-apple-macos11, $visibility visibility: src/crypto (${#sources[@]} files)"
    build=$WORK/$arch-$visibility
    rm -rf "$build"
    default_vis=OFF
    [ "$visibility" = default ] && default_vis=ON
    "$VENV/bin/cmake" -S "$ROOT" -B "$build" -G Ninja --log-level=WARNING \
      --toolchain "$ROOT/cmake/macos-check.cmake" -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
      -DVORKA_ZIG="$ZIG" -DVORKA_MACOS_ARCH="$arch" -DVORKA_MACOS_DEFAULT_VISIBILITY=$default_vis \
      -DPython_INCLUDE_DIR="$PY_INCLUDE" -DPython_SOABI=cpython-311-darwin >/dev/null
    set +e
    "$VENV/bin/cmake" --build "$build" --target vorka_crypto -- -k 0 > "$build/build.log" 2>&1
    status=$?
    set -e
    if [ "$status" != 0 ]; then
      grep -vE '^\[[0-9]+/[0-9]+\] ' "$build/build.log" || true
      echo "FAIL: src/crypto does not compile for $arch-apple-macos11 ($visibility visibility)"
      failed=1
      continue
    fi
    # Warnings once each, with how many files gave them.
    grep 'warning:' "$build/build.log" | sort | uniq -c || true
    objs=$build/CMakeFiles/vorka_crypto.dir/src/crypto
    mapfile -t objects < <(find "$objs" -name '*.o' | sort)
    echo "compiled: ${#objects[@]} objects"
    if [ "${#objects[@]}" != "${#sources[@]}" ]; then
      echo "FAIL: ${#sources[@]} sources in src/crypto but ${#objects[@]} objects"
      failed=1
    fi
    # The random source must use getentropy on macOS: getrandom does not exist there.
    syms=$(llvm-nm "$objs/random.cpp.o")
    if ! grep -q ' U _getentropy$' <<<"$syms" || grep -q '_getrandom' <<<"$syms"; then
      echo "FAIL: random.cpp.o does not call getentropy (or calls getrandom)"
      failed=1
    fi
    # On x86_64 the SM2 field multiplication must still be the MULX assembly: these are the
    # builds (frame pointer kept, PIC, default visibility) where its registers run shortest.
    if [ "$arch" = x86_64 ]; then
      mulx=$(llvm-objdump -d "$objs/sm2/sm2_point.cpp.o" | grep -c mulx || true)
      echo "sm2_point: $mulx MULX instructions"
      if [ "$mulx" -eq 0 ]; then
        echo "FAIL: the SM2 x86-64 assembly was left out of sm2_point.cpp.o"
        failed=1
      fi
    fi
  done
done

echo
if [ "$failed" = 0 ]; then
  echo "macos check: src/crypto compiles for x86_64 and arm64 macOS 11 (hidden and default visibility) ($(( $(date +%s) - start ))s)"
else
  echo "macos check: FAILED ($(( $(date +%s) - start ))s)"
fi
exit "$failed"
