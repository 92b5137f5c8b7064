#!/usr/bin/env bash
# Runs the test suite on another CPython that this machine has (pyenv's 3.12 and 3.13 here; any
# pythonX.Y on PATH), from the checkout, in a venv of its own.
#
#   scripts/python-check.sh 3.13                # the README's test command, as written
#   scripts/python-check.sh --quick 3.12        # without the slowest interpreter-independent parts
#   scripts/python-check.sh 3.13 -k sm2 -x      # further arguments go to pytest
#
# The library is built with the interpreter's own headers and with assertions on (an optimised
# build without NDEBUG): the interpreter's inline functions then check how they are used -- for
# instance Py_SIZE refuses an int from 3.12 on, whose size no longer lives in ob_size -- so a
# misuse of an object layout stops the suite at once instead of giving quiet wrong numbers.
#
# --quick (or VORKA_PY_QUICK=1) leaves out what hardly depends on the interpreter and runs in full
# on 3.11: the native SM2 core programs (test_sm2_core.py never loads the module), the fuzzing
# passes and the repeated-call leak checks. Every other test still runs.
# The venv goes to build-py/VERSION (VORKA_PY_DIR moves build-py). Prints
# "pythonVERSION: N passed, N failed, N skipped" at the end; the exit status is pytest's.
set -euo pipefail

quick=${VORKA_PY_QUICK:-0}
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
VERSION=${1:?usage: scripts/python-check.sh [--quick] VERSION [pytest arguments]}
shift
[[ $VERSION =~ ^3\.[0-9]+$ ]] || { echo "VERSION looks like 3.13, not '$VERSION'" >&2; exit 2; }

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR=${VORKA_PY_DIR:-$ROOT/build-py}/$VERSION
mapfile -t QUICK_DESELECT < <(grep -v '^#' "$ROOT/scripts/quick-args.txt")

# The interpreter: pythonX.Y on PATH if it runs (pyenv's shims answer for versions that are not
# selected, and fail), else pyenv's newest X.Y.*.
PY=""
if command -v "python$VERSION" >/dev/null && "python$VERSION" -c "" 2>/dev/null; then
  PY=$(command -v "python$VERSION")
else
  for p in $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$VERSION".* 2>/dev/null | sort -V -r); do
    if [ -x "$p/bin/python$VERSION" ]; then PY=$p/bin/python$VERSION; break; fi
  done
fi
if [ -z "$PY" ]; then
  echo "python$VERSION: not found (PATH or pyenv)" >&2
  exit 3
fi

echo "== python$VERSION: $("$PY" -VV | head -1)"
rm -rf "$DIR"
"$PY" -m venv "$DIR"
cd "$ROOT"
"$DIR/bin/python" -m pip install -q --upgrade pip
"$DIR/bin/python" -m pip install -q . -r requirements-test.txt \
  -C cmake.define.CMAKE_CXX_FLAGS_RELEASE=-O3
args=()
if [ "$quick" = 1 ]; then args=("${QUICK_DESELECT[@]}"); fi
set +e
"$DIR/bin/python" -m pytest -q tests "${args[@]}" "$@" 2>&1 | tee "$DIR/pytest.log"
status=${PIPESTATUS[0]}
set -e
counts=$("$ROOT/scripts/pytest-counts.sh" "$DIR/pytest.log")
echo "python$VERSION: ${counts:-no test summary (the build or the install failed)}"
exit "$status"
