#!/usr/bin/env bash
# Runs the test suite on a CPython that this machine's Debian release does not package (3.14,
# 3.15), inside a Debian unstable (sid) root made with debootstrap. A version that only Debian's
# experimental suite carries yet (a pre-release) is installed from there.
#
#   scripts/chroot-python-check.sh 3.14               # the README's test command, as written
#   scripts/chroot-python-check.sh --quick 3.14       # without the slowest interpreter-independent parts
#   scripts/chroot-python-check.sh 3.14 -k sm2 -x     # further arguments go to pytest
#
# The root is made once and kept in build-chroot/ (VORKA_CHROOT_DIR moves it); later runs reuse it
# and install only what a new VERSION adds. VORKA_CHROOT_UPDATE=1 upgrades its packages first;
# VORKA_CHROOT_SUITE=testing makes and uses a root of Debian testing instead, should sid be broken.
# Each run copies the checkout's tracked files into the root (untracked build output stays out),
# makes a new venv with pythonVERSION there and runs
#     pip install . -r requirements-test.txt && python -m pytest -q tests
# then prints the summary as "pythonVERSION: N passed, N failed, N skipped". The log is kept in
# the root's folder as pytest-VERSION.log.
#
# --quick (or VORKA_CHROOT_QUICK=1) leaves out the slowest parts whose outcome hardly depends on
# the interpreter: the native SM2 core programs (test_sm2_core.py builds three configurations of
# them with cmake and never loads the module), the fuzzing passes and the repeated-call leak
# checks. Every other test, the interpreter-facing ones included, still runs.
#
# Exit status: the build's or pytest's; 3 when Debian packages no pythonVERSION at all.
set -euo pipefail

quick=${VORKA_CHROOT_QUICK:-0}
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
VERSION=${1:?usage: scripts/chroot-python-check.sh [--quick] VERSION [pytest arguments]}
shift
[[ $VERSION =~ ^3\.[0-9]+$ ]] || { echo "VERSION looks like 3.14, not '$VERSION'" >&2; exit 2; }

SRC=$(cd "$(dirname "$0")/.." && pwd)
DIR=${VORKA_CHROOT_DIR:-$SRC/build-chroot}
SUITE=${VORKA_CHROOT_SUITE:-sid}
# The Debian archive this machine's apt is set up with (it carries every suite).
MIRROR=${VORKA_CHROOT_MIRROR:-$("$SRC/scripts/debian-mirror.sh")}
[ -n "$MIRROR" ] || { echo "no Debian archive in apt's sources; set VORKA_CHROOT_MIRROR" >&2; exit 1; }
PY=python$VERSION
# What the suite runs besides Python: a C++ compiler for the native core tests (cmake and ninja
# come from PyPI with the test requirements), the openssl command line, valgrind.
BASE_PACKAGES=(ca-certificates g++ openssl valgrind)
PY_PACKAGES=("$PY" "$PY-dev" "$PY-venv")
# What --quick leaves out (see above): scripts/quick-args.txt, shared with python-check.sh.
mapfile -t QUICK_DESELECT < <(grep -v '^#' "$SRC/scripts/quick-args.txt")

step() { printf '\n== %s: %s\n' "$PY" "$*"; }

mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
ROOT=$DIR/$SUITE
LOG=$DIR/pytest-$VERSION.log
# One run at a time per root: two would fight over apt's locks and the root's /tmp.
exec 9>"$DIR/.lock"
flock 9

if ! command -v debootstrap >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

# Runs a command in the root inside private mount and PID namespaces: the mounts it needs vanish
# with the last process, so none is left behind if the run is killed, and deleting the root can
# never follow a mount out into the host. The checkout itself is copied in, never mounted.
# The environment is rebuilt, apart from the suite's own VORKA_* settings.
in_root() {
  local envs=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
              LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive PIP_DISABLE_PIP_VERSION_CHECK=1
              PIP_DEFAULT_TIMEOUT="${PIP_DEFAULT_TIMEOUT:-60}" CI="${CI:-}")
  local v
  while IFS= read -r v; do
    case $v in VORKA_CHROOT_*) ;; *) envs+=("$v=${!v}") ;; esac
  done < <(compgen -e | grep '^VORKA_' || true)
  # shellcheck disable=SC2016  # expanded inside the root
  unshare --mount --pid --fork --kill-child -- bash -euc '
    root=$1; shift
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t proc proc "$root/proc"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i "$@"' in_root "$ROOT" "${envs[@]}" "$@"
}

# ---- the root ---------------------------------------------------------------------------------
if [ ! -f "$ROOT/.vorka-root-ready" ]; then
  step "making a $SUITE root in $ROOT (once)"
  rm -rf "$ROOT"
  # debootstrap mounts /proc and /sys in the target itself; a private mount namespace keeps a
  # failed run from leaving them mounted.
  unshare --mount -- debootstrap --variant=minbase "$SUITE" "$ROOT" "$MIRROR" > "$DIR/debootstrap.log" 2>&1 || {
    tail -20 "$DIR/debootstrap.log" >&2
    echo "debootstrap failed; the whole log is $DIR/debootstrap.log" >&2
    exit 1
  }
  # experimental holds interpreters that are not in sid yet; apt takes nothing from it unless
  # asked (its Release file marks it NotAutomatic).
  printf 'deb %s %s main\ndeb %s experimental main\n' "$MIRROR" "$SUITE" "$MIRROR" > "$ROOT/etc/apt/sources.list"
  # The archive these machines reach can be a dated copy whose Release files are past their
  # Valid-Until; their signatures are still checked.
  echo 'Acquire::Check-Valid-Until "false";' > "$ROOT/etc/apt/apt.conf.d/80-vorka-valid-until"
  # No man pages or translated messages: a smaller root and faster installs.
  printf 'path-exclude /usr/share/man/*\npath-exclude /usr/share/locale/*\npath-exclude /usr/share/doc/*\n' \
    > "$ROOT/etc/dpkg/dpkg.cfg.d/01-vorka-nodoc"
  cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
  in_root apt-get update -qq
  in_root apt-get install -y -qq --no-install-recommends "${BASE_PACKAGES[@]}" >/dev/null
  touch "$ROOT/.vorka-root-ready"
fi
# Name resolution and the certificate authorities this machine trusts beyond Debian's own set
# (the ones an administrator adds in /usr/local/share/ca-certificates) follow the host at each run,
# so pip reaches PyPI from inside the root as it does outside.
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$ROOT/usr/local/share/ca-certificates"
  if ! diff -rq /usr/local/share/ca-certificates "$ROOT/usr/local/share/ca-certificates" >/dev/null 2>&1; then
    rm -rf "$ROOT/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates "$ROOT/usr/local/share/ca-certificates"
    # (rehash warns about the bundle file it finds among the certificates; that is expected.)
    { in_root update-ca-certificates 2>&1 >/dev/null | { grep -v '^rehash: warning:' || true; }; } >&2
  fi
fi
if [ "${VORKA_CHROOT_UPDATE:-0}" = 1 ]; then
  step "upgrading the root's packages"
  in_root apt-get update -qq
  in_root apt-get dist-upgrade -y -qq >/dev/null
fi

# ---- the interpreter --------------------------------------------------------------------------
# shellcheck disable=SC2016  # expanded inside the root
have=$(in_root dpkg-query -W -f='${db:Status-Status}\n' "${PY_PACKAGES[@]}" 2>/dev/null | grep -cx installed || true)
if [ "$have" != "${#PY_PACKAGES[@]}" ]; then
  step "installing ${PY_PACKAGES[*]}"
  in_root apt-get update -qq
  origin=$(in_root apt-cache madison "$PY" "$PY-dev" "$PY-venv" 2>/dev/null || true)
  for p in "${PY_PACKAGES[@]}"; do
    grep -qE "^ *$p \|" <<<"$origin" || { echo "$PY: Debian packages no $p (looked in $SUITE and experimental)" >&2; exit 3; }
  done
  if grep -qE "^ *$PY \|.* $SUITE/main " <<<"$origin"; then
    in_root apt-get install -y -qq --no-install-recommends "${PY_PACKAGES[@]}" >/dev/null
  else
    echo "$PY comes from experimental"
    in_root apt-get install -y -qq --no-install-recommends -t experimental "${PY_PACKAGES[@]}" >/dev/null
  fi
fi
echo "$PY: $(in_root "$PY" -c 'import sys; print(sys.version)')"

# ---- the checkout -----------------------------------------------------------------------------
step "copying the checkout's tracked files"
WORK=/vorka/$VERSION
rm -rf "${ROOT:?}$WORK"
mkdir -p "$ROOT$WORK/src"
# Tracked files as they are in the working tree (edits not yet committed included); files deleted
# there are left out.
(cd "$SRC" && git ls-files -z | while IFS= read -r -d '' f; do
   if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
 done | tar --null -T - -cf -) | tar -xf - -C "$ROOT$WORK/src"
echo "$(find "$ROOT$WORK/src" -type f | wc -l) files"

# ---- the suite --------------------------------------------------------------------------------
pytest_extra=("$@")
if [ "$quick" = 1 ]; then pytest_extra=("${QUICK_DESELECT[@]}" "${pytest_extra[@]}"); fi
step "venv, install, tests${pytest_extra[*]:+ (pytest ${pytest_extra[*]})}"
start=$(date +%s)
set +e
# shellcheck disable=SC2016  # expanded inside the root
in_root bash -euc '
  work=$1 py=$2; shift 2
  cd "$work/src"
  "$py" -m venv "$work/venv"
  . "$work/venv/bin/activate"
  python -m pip install -q --upgrade pip
  # The README test command, as written (with any extra pytest arguments after it):
  pip install . -r requirements-test.txt && python -m pytest -q tests "$@"
' run "$WORK" "$PY" "${pytest_extra[@]}" 2>&1 | tee "$LOG"
status=${PIPESTATUS[0]}
set -e
elapsed=$(( $(date +%s) - start ))

# pytest's closing line, e.g. "2 failed, 670 passed, 3 skipped in 94.81s" (between = signs without -q)
line=$(grep -E '^=* ?[0-9]+ [a-z]+.* in [0-9.]+s' "$LOG" | tail -1 || true)
counts=$("$SRC/scripts/pytest-counts.sh" "$LOG")
echo
if [ -n "$line" ]; then
  echo "$PY: $counts"
else
  echo "$PY: no test summary (the build or the install failed)"
fi
echo "($PY: exit $status after ${elapsed}s${line:+; pytest: $(tr -d '=' <<<"$line" | sed 's/^ *//; s/ *$//')}; log $LOG)"
exit "$status"
