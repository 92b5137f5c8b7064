#!/usr/bin/env bash
# The Linux aarch64 check, run on an x86-64 Linux machine under qemu-user:
#   1. registers qemu-aarch64 with binfmt_misc, so that every arm64 program, and every program it
#      starts, runs under qemu; makes (once, then reuses) an arm64 Debian bookworm root with
#      Debian's arm64 CPython 3.11, its headers and venv, and openssl;
#   2. builds the wheel with Debian's aarch64 cross compiler through the project's own build
#      (pip wheel -> scikit-build-core -> CMakeLists.txt, cmake/aarch64-linux-gnu.cmake) against
#      that root (its C library and the interpreter's headers);
#   3. reads the module's dynamic symbol table: PyInit_vorka must be the only export;
#   4. installs the wheel and arm64 wheels of the test requirements into a venv inside the root
#      and runs the test suite there, side by side on two emulated CPUs: one with the ARMv8
#      SM3/SM4 instructions (QEMU_CPU=max) and one without them (cortex-a72).
# Installs what it lacks (apt-get for the cross compiler, qemu-user-static and debootstrap; the
# Debian archive this machine's apt uses for the root; PyPI for the rest). Everything it makes
# stays in build-aarch64/ (or $VORKA_AARCH64_DIR). Must run as root (binfmt_misc, chroot).
# Usage: scripts/aarch64-check.sh [pytest arguments]   (e.g. --durations=30; given to both runs)
#   VORKA_AARCH64_SPLIT=1       the CPU without SM3/SM4 runs only the SM2/SM3/SM4/cryptor files
#   VORKA_AARCH64_NATIVE_GXX=1  the native core tests use Debian's arm64 g++ under qemu (slow)
#   VORKA_AARCH64_MIRROR        the Debian archive for the root (default: the one apt uses here)
# The last two lines give each run's counts as "aarch64 CPU (...): N passed, N failed, N skipped".
set -euo pipefail
PYTEST_EXTRA=("$@")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${VORKA_AARCH64_DIR:-$ROOT/build-aarch64}
HOST_PYTHON=${HOST_PYTHON:-python3}
SUITE=bookworm
# What the root holds: the interpreter with its headers (the cross build compiles against them)
# and venv (python3-distutils provides the python3.11-distutils that python3.11-venv depends on,
# which debootstrap cannot resolve by itself); openssl for the SM2 interoperability tests.
ROOT_PACKAGES=python3.11,python3.11-dev,python3.11-venv,python3-distutils,openssl
# The C++ compiler for the suite's native core tests (cmake and ninja come from PyPI with the test
# requirements). Debian's arm64 g++ under qemu takes minutes per build of tests/native (the SM2
# core alone is built in three configurations); the same GCC as a cross compiler takes seconds.
# So by default the root's c++/g++/cc/gcc are this machine's aarch64-linux-gnu cross compiler, the
# one that builds the wheel, run natively inside the root (the machine's /usr is mounted read-only
# at /opt/x86-64/usr, and the x86-64 dynamic linker and libraries are reached through symlinks
# that no arm64 program uses); the programs it builds are arm64 ones and run under qemu.
# VORKA_AARCH64_NATIVE_GXX=1 makes a root with Debian's arm64 g++ instead.
if [ "${VORKA_AARCH64_NATIVE_GXX:-0}" = 1 ]; then ROOT_PACKAGES+=,g++; CXX_MODE=native; else CXX_MODE=cross; fi
SOABI=cpython-311-aarch64-linux-gnu
# The two emulated CPUs. "max" has every extension qemu implements (SM3, SM4, AES, SHA3, SVE...).
# Cortex-A72 is a plain ARMv8.0-A core with NEON and AES but no SM3/SM4 (nor any ARMv8.1+
# instruction, so code built for more than the baseline fails there).
CPU_WITH=${VORKA_AARCH64_CPU_WITH:-max}
CPU_WITHOUT=${VORKA_AARCH64_CPU_WITHOUT:-cortex-a72}

step() { printf '\n== aarch64: %s\n' "$*"; }
elapsed() { echo "$(( $(date +%s) - $1 ))s"; }
[ "$(id -u)" = 0 ] || { echo "aarch64-check.sh needs root (binfmt_misc, chroot)" >&2; exit 1; }
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
RFS=$WORK/root
# One run at a time: two would share the root and its venv.
exec 9>"$WORK/.lock"
flock 9

step "tools"
need=()
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v aarch64-linux-gnu-readelf >/dev/null || need+=(binutils-aarch64-linux-gnu)
[ -x /usr/bin/qemu-aarch64-static ] || need+=(qemu-user-static)
command -v debootstrap >/dev/null || need+=(debootstrap)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# binfmt_misc: the kernel hands every arm64 executable to qemu, so the emulated interpreter can
# start arm64 children (the suite runs sys.executable, cmake, g++ and openssl in subprocesses)
# and each child inherits QEMU_CPU. The F flag makes the kernel open qemu-aarch64-static (a
# static binary) when it is registered, so it works inside the root without a copy there.
step "binfmt_misc"
BINFMT=/proc/sys/fs/binfmt_misc
if [ ! -e "$BINFMT/register" ]; then
  mount -t binfmt_misc binfmt_misc "$BINFMT" || {
    echo "cannot mount binfmt_misc: arm64 programs cannot start arm64 children here" >&2; exit 1; }
fi
if [ ! -e "$BINFMT/qemu-aarch64" ]; then
  # The registration line qemu-user-static ships (its postinst registers it only through
  # binfmt-support or systemd, which a container may lack).
  sed 's/#.*//' /usr/lib/binfmt.d/qemu-aarch64.conf | grep -m1 ':qemu-aarch64:' > "$BINFMT/register" || {
    echo "cannot register qemu-aarch64 with binfmt_misc" >&2; exit 1; }
fi
grep -q '^enabled' "$BINFMT/qemu-aarch64" || { echo "the qemu-aarch64 binfmt entry is disabled" >&2; exit 1; }
sed -n 's/^interpreter /interpreter: /p; s/^flags: /flags: /p' "$BINFMT/qemu-aarch64"
if ! grep -q '^flags:.*F' "$BINFMT/qemu-aarch64"; then
  # Registered by someone else without F: the interpreter must then exist inside the root too.
  BINFMT_COPY=$(sed -n 's/^interpreter //p' "$BINFMT/qemu-aarch64")
fi

# Runs a command in the arm64 root inside private mount and PID namespaces: the mounts vanish with
# the last process (none is left behind if the run is killed, and deleting the root can never
# follow a mount out into the host). The checkout is mounted read-only at its own path, and is the
# working directory; $WORK (the wheels) is mounted read-only too. The environment is rebuilt:
# QEMU_CPU (from $cpu) and PATH with the venv first.
cpu=$CPU_WITH
in_root() {
  unshare --mount --pid --fork --kill-child --propagation private -- bash -euc '
    root=$1 checkout=$2 work=$3; shift 3
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    for d in "$checkout" "$work"; do
      mkdir -p "$root$d"
      mount --bind "$d" "$root$d"
      mount -o remount,bind,ro "$root$d"
    done
    if [ -d "$root/opt/x86-64/usr" ]; then
      mount --bind /usr "$root/opt/x86-64/usr"
      mount -o remount,bind,ro "$root/opt/x86-64/usr"
    fi
    # This shell is the namespace'"'"'s init, which ignores signals it has no handler for: it passes a
    # SIGTERM or SIGINT on to everything in the namespace, so stopping the script stops the suite.
    trap "kill -TERM -1 2>/dev/null" TERM INT HUP
    chroot "$root" /usr/bin/env -i -C "$checkout" "$@" <&0 &
    child=$!
    while :; do
      wait "$child" && exit 0 || status=$?
      kill -0 "$child" 2>/dev/null || exit "$status"
    done' in_root "$RFS" "$ROOT" "$WORK" \
    HOME=/root LANG=C.UTF-8 QEMU_CPU="$cpu" PIP_DISABLE_PIP_VERSION_CHECK=1 \
    PATH=/opt/vorka-venv/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

step "arm64 $SUITE root"
t0=$(date +%s)
stamp="$SUITE $ROOT_PACKAGES (unpacked; valgrind headers; $CXX_MODE toolchain)"
if [ "$(cat "$RFS/.vorka-root-ready" 2>/dev/null)" != "$stamp" ]; then
  mirror=${VORKA_AARCH64_MIRROR:-}
  if [ -z "$mirror" ]; then
    # The Debian archive this machine's apt is set up with: debootstrap fetches the arm64
    # packages from the same place.
    mirror=$("$ROOT/scripts/debian-mirror.sh")
  fi
  [ -n "$mirror" ] || { echo "no Debian archive in apt's sources; set VORKA_AARCH64_MIRROR" >&2; exit 1; }
  echo "making the root in $RFS from $mirror (once)"
  rm -rf "$RFS"
  # debootstrap's first stage resolves the packages, downloads them and unpacks the essential
  # ones (natively: no arm64 code runs yet). Its second stage would install them with the arm64
  # dpkg and maintainer scripts under qemu, which takes minutes; nothing the suite uses needs
  # those scripts, so the packages are unpacked here instead, and the little they would have
  # set up (the user database, the dynamic linker's cache) is done by hand.
  # valgrind is downloaded for its headers alone: the native core tests include
  # <valgrind/memcheck.h> (whose client requests do nothing outside valgrind), but the program
  # cannot run under qemu-user, so it stays out and the tests that run it skip for want of it.
  debootstrap --arch=arm64 --variant=minbase --foreign --include="$ROOT_PACKAGES,valgrind" \
    "$SUITE" "$RFS" "$mirror" > "$WORK/debootstrap.log" 2>&1 || {
    tail -20 "$WORK/debootstrap.log" >&2; echo "debootstrap failed; log: $WORK/debootstrap.log" >&2; exit 1; }
  for deb in "$RFS"/var/cache/apt/archives/*.deb; do
    case $(basename "$deb") in
      valgrind_*) dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$RFS" ./usr/include/valgrind ;;
      libc6-dbg_*) ;;  # valgrind's dependency
      *) dpkg-deb --fsys-tarfile "$deb" | tar -x --keep-directory-symlink -C "$RFS" ;;
    esac
  done
  cp "$RFS/usr/share/base-passwd/passwd.master" "$RFS/etc/passwd"
  cp "$RFS/usr/share/base-passwd/group.master" "$RFS/etc/group"
  if [ "$CXX_MODE" = native ]; then
    ln -s g++ "$RFS/usr/bin/c++"  # the alternative g++'s maintainer script would make
  else
    # The cross compiler (see ROOT_PACKAGES). Its libraries and C library are reached at the
    # paths they have here; Debian's x86-64 paths do not exist in an arm64 root.
    for f in /usr/lib64/ld-linux-x86-64.so.2 /usr/lib/x86_64-linux-gnu/libc.so.6 \
             /usr/aarch64-linux-gnu/lib/libc.so /usr/bin/aarch64-linux-gnu-g++; do
      [ -e "$f" ] || { echo "the cross compiler's $f is missing" >&2; exit 1; }
    done
    mkdir -p "$RFS/opt/x86-64/usr" "$RFS/usr/lib64" "$RFS/usr/local/bin"
    [ -e "$RFS/lib64" ] || ln -s usr/lib64 "$RFS/lib64"
    ln -s ../lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 "$RFS/usr/lib64/ld-linux-x86-64.so.2"
    ln -s /opt/x86-64/usr/lib/x86_64-linux-gnu "$RFS/usr/lib/x86_64-linux-gnu"
    ln -s /opt/x86-64/usr/aarch64-linux-gnu "$RFS/usr/aarch64-linux-gnu"
    # The whole toolchain under its native names (CMake wants ar and ranlib beside the compiler).
    for f in /usr/bin/aarch64-linux-gnu-*; do
      ln -s "/opt/x86-64$f" "$RFS/usr/local/bin/${f#/usr/bin/aarch64-linux-gnu-}"
    done
    ln -s g++ "$RFS/usr/local/bin/c++"
    ln -s gcc "$RFS/usr/local/bin/cc"
  fi
  if [ -n "${BINFMT_COPY:-}" ]; then mkdir -p "$RFS$(dirname "$BINFMT_COPY")"; cp "$BINFMT_COPY" "$RFS$BINFMT_COPY"; fi
  in_root /sbin/ldconfig
  rm -rf "$RFS"/var/cache/apt/archives/*.deb "$RFS/debootstrap"
  echo "$stamp" > "$RFS/.vorka-root-ready"
  echo "root made in $(elapsed "$t0")"
fi
if [ -n "${BINFMT_COPY:-}" ] && [ ! -x "$RFS$BINFMT_COPY" ]; then
  mkdir -p "$RFS$(dirname "$BINFMT_COPY")"; cp "$BINFMT_COPY" "$RFS$BINFMT_COPY"
fi
in_root /usr/bin/python3.11 -c 'import platform, sys; print("python", sys.version.split()[0], platform.machine())'
echo "c++ ($CXX_MODE): $(in_root c++ --version | head -1)"

# Build tools on the x86-64 side, in their own environment (scripts/build-tools-venv.sh).
VENV=$WORK/venv
HOST_PYTHON=$HOST_PYTHON "$ROOT/scripts/build-tools-venv.sh" "$VENV"

step "cross build (aarch64-linux-gnu-g++, through pip wheel and CMakeLists.txt)"
t0=$(date +%s)
rm -rf "$WORK/dist"
"$VENV/bin/python" -m pip wheel "$ROOT" --no-deps --no-build-isolation -w "$WORK/dist" \
  -C cmake.toolchain-file="$ROOT/cmake/aarch64-linux-gnu.cmake" \
  -C cmake.python-hints=false \
  -C build-dir="$WORK/cmake" \
  -C cmake.define.CMAKE_SYSROOT="$RFS" \
  -C cmake.define.Python_INCLUDE_DIR="$RFS/usr/include/python3.11" \
  -C cmake.define.Python_SOABI="$SOABI"
# scikit-build-core names the platform of the machine it runs on; the contents are arm64 ones.
"$VENV/bin/python" -m wheel tags --remove --platform-tag linux_aarch64 "$WORK"/dist/vorka-*.whl >/dev/null
WHEEL=$(ls "$WORK"/dist/vorka-*-cp311-cp311-linux_aarch64.whl)
echo "wheel: $(basename "$WHEEL") (built in $(elapsed "$t0"))"

step "ELF dynamic symbols"
rm -rf "$WORK/elf" && mkdir -p "$WORK/elf"
"$VENV/bin/python" "$ROOT/scripts/wheel-module.py" "$WHEEL" "$WORK/elf" "vorka.$SOABI.so"
SO=$WORK/elf/vorka.$SOABI.so
aarch64-linux-gnu-readelf -h "$SO" | grep -q 'Machine:.*AArch64' || { echo "FAIL: not an AArch64 ELF file" >&2; exit 1; }
exports=$(aarch64-linux-gnu-readelf --dyn-syms -W "$SO" | awk '$5 ~ /GLOBAL|WEAK/ && $7 != "UND" { print $8 }' | sort -u)
needed=$(aarch64-linux-gnu-readelf -d "$SO" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "exports: $(echo $exports)"
echo "needed: $needed"
[ "$exports" = PyInit_vorka ] || { echo "FAIL: PyInit_vorka must be the only export" >&2; exit 1; }
echo "export check: PyInit_vorka is the only export"

step "arm64 wheels of the test requirements"
t0=$(date +%s)
rm -rf "$WORK/wheels" && mkdir -p "$WORK/wheels"
grep -vE '^\s*(#|$|\.)' "$ROOT/requirements-test.txt" > "$WORK/requirements-registry.txt"
# Wheels for this root's C library (glibc 2.36) and anything older that manylinux names.
platforms=(--platform linux_aarch64 --platform manylinux2014_aarch64)
for minor in $(seq 17 36); do platforms+=(--platform "manylinux_2_${minor}_aarch64"); done
"$VENV/bin/python" -m pip download -q --only-binary=:all: --python-version 3.11 --implementation cp \
  "${platforms[@]}" -d "$WORK/wheels" -r "$WORK/requirements-registry.txt" "$WHEEL"
rm -f "$WORK"/wheels/vorka-*.whl
# Local requirements (./stubs) are pure Python: their wheels are built here.
local_reqs=()
while read -r req; do local_reqs+=("$ROOT/$req"); done < <(grep -E '^\s*\.' "$ROOT/requirements-test.txt")
if [ ${#local_reqs[@]} -gt 0 ]; then
  "$VENV/bin/python" -m pip wheel -q --no-deps -w "$WORK/wheels" "${local_reqs[@]}"
fi

step "venv in the root"
# The venv is kept between runs: it is remade when the set of requirement wheels changes, and
# the library and the local requirements are reinstalled every time.
have_reqs=$(cd "$WORK/wheels" && ls | grep -v '^vorka' | sha256sum | cut -c1-16)
if [ "$(cat "$RFS/opt/vorka-venv/.vorka-reqs" 2>/dev/null)" != "$have_reqs" ]; then
  rm -rf "$RFS/opt/vorka-venv"
  in_root /usr/bin/python3.11 -m venv /opt/vorka-venv
  in_root python -m pip install -q --no-index --find-links "$WORK/wheels" -r "$WORK/requirements-registry.txt"
  echo "$have_reqs" > "$RFS/opt/vorka-venv/.vorka-reqs"
fi
installs=("$WHEEL")
for w in "$WORK"/wheels/*-py3-none-any.whl; do
  case "$(basename "$w")" in vorka_stubs-*) installs+=("$w") ;; esac
done
in_root python -m pip install -q --no-index --find-links "$WORK/wheels" --force-reinstall --no-deps "${installs[@]}"
in_root python -m pip install -q --no-index --find-links "$WORK/wheels" "$WHEEL" # its dependencies
in_root python -m pip list 2>/dev/null | grep -iE '^(vorka|cryptography|pytest|mypy|pycryptodomex|cmake) '
echo "(venv ready in $(elapsed "$t0") with the wheel downloads)"

# What each emulated CPU runs, and why: see the README's aarch64 paragraph for the timings. Under
# qemu the suite runs several times slower than natively, mostly in one process, so the two runs
# go side by side (two cores make them take little longer than one). The CPU with the SM3/SM4
# instructions runs the whole suite. The CPU without them runs it too unless VORKA_AARCH64_SPLIT=1,
# which leaves it the files whose results depend on the SM3/SM4 code paths: the fuzzing passes,
# the leak checks and the SM2 core builds take most of the time and exercise code that does not
# depend on these instructions.
# The fuzzing passes stay out on both CPUs (they run in full on x86-64 and under the sanitizers):
# the harness caps its address space so that a fuzzed call asking for tens of gigabytes ends in
# MemoryError, and under qemu-user that cap did not hold: one run's fuzzing child was killed
# (SIGKILL) by the host instead.
FULL=(tests --deselect tests/test_fuzz.py::test_fuzz_every_entry_point)
SM_PATHS=(tests/test_sm3.py tests/test_sm4.py tests/test_sm4_ct.py tests/test_sm2.py tests/test_cryptor.py)
if [ "${VORKA_AARCH64_SPLIT:-0}" = 1 ]; then SECOND=("${SM_PATHS[@]}"); else SECOND=("${FULL[@]}"); fi

hwcaps() {  # the AES/SM3/SM4 bits of the auxiliary vector, as the emulated CPU reports them
  in_root python -c '
import ctypes
libc = ctypes.CDLL(None); libc.getauxval.restype = ctypes.c_ulong
h = libc.getauxval(16)
print(" ".join(n if h >> b & 1 else "no-" + n for n, b in (("aes", 3), ("sm3", 18), ("sm4", 19))))'
}

run_suite() {  # name, QEMU_CPU, pytest paths...: the README's test command (-rs names the skipped
               # tests and why), its output in $WORK/pytest-NAME.log, exit status and time beside it
  local name=$1 t0
  cpu=$2; shift 2
  t0=$(date +%s)
  set +e
  in_root python -m pytest -q -rs -p no:cacheprovider "$@" "${PYTEST_EXTRA[@]}" > "$WORK/pytest-$name.log" 2>&1
  echo "$? $(elapsed "$t0")" > "$WORK/pytest-$name.status"
  set -e
}
report() {  # name, QEMU_CPU, description: prints the log, then the counts in the form
            # scripts/pytest-counts.sh gives every check
  local name=$1 log=$WORK/pytest-$1.log rc time line counts
  read -r rc time < "$WORK/pytest-$name.status"
  step "test suite under qemu-user, QEMU_CPU=$2 ($3)"
  cat "$log"
  line=$(grep -E '^=* ?[0-9]+ [a-z]+.* in [0-9.]+s' "$log" | tail -1 || true)
  echo "(QEMU_CPU=$2: exit $rc after $time${line:+; pytest: $(tr -d '=' <<<"$line" | sed 's/^ *//; s/ *$//')}; log $log)"
  counts=$("$ROOT/scripts/pytest-counts.sh" "$log")
  summaries+=("aarch64 $2 ($3): ${counts:-no test summary}")
  [ "$rc" = 0 ] || status=1
}

cpu=$CPU_WITH; caps_with=$(hwcaps)
cpu=$CPU_WITHOUT; caps_without=$(hwcaps)
step "test suites under qemu-user, side by side: QEMU_CPU=$CPU_WITH ($caps_with): ${FULL[*]}; QEMU_CPU=$CPU_WITHOUT ($caps_without): ${SECOND[*]}"
rm -f "$WORK"/pytest-*.log "$WORK"/pytest-*.status
run_suite sm "$CPU_WITH" "${FULL[@]}" &
run_suite nosm "$CPU_WITHOUT" "${SECOND[@]}" &
wait
summaries=()
status=0
report sm "$CPU_WITH" "SM3/SM4 instructions"
report nosm "$CPU_WITHOUT" "no SM3/SM4 instructions"

echo
printf '%s\n' "${summaries[@]}"
exit "$status"
