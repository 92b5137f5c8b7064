#!/usr/bin/env bash
# The whole-process constant-time ("taint") check: builds the library with VORKA_CT_TAINT (the OS
# random bytes are born undefined for valgrind's memcheck, and values public by design are
# released with ct_public), then runs tests/taint/driver.py under memcheck. The driver marks the
# secret inputs of every SM2, text-SM2 and SM4 operation undefined, so any branch or memory
# address that depends on a secret, anywhere in the process (the crypto core, the Python bridge,
# or the interpreter called from it), is a memcheck error. Any error fails the script.
#
#   scripts/taint-check.sh                 # build, negative control, the check
#   scripts/taint-check.sh --only sign     # only the operations whose name contains "sign"
#   scripts/taint-check.sh --each          # every operation alone, in parallel, each with its own
#                                          # log (build-taint/each/), and the error sites of each
#
# A negative control runs first: a secret text through int(s, 16) and secret bytes through
# bytes.hex() must be reported, so a harness that sees nothing fails too. The full memcheck log
# is kept in .ci-taint-valgrind.log (the control's in .ci-taint-control.log); each operation's
# errors follow its `taint-op: NAME` line there.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${VORKA_TAINT_BUILD:-build-taint}
LOG=${VORKA_TAINT_LOG:-$ROOT/.ci-taint-valgrind.log}
CONTROL_LOG=${VORKA_TAINT_CONTROL_LOG:-$ROOT/.ci-taint-control.log}
CONTROL_OUT=${CONTROL_LOG%.log}-out.log
PY=$(command -v python3 || command -v python)
PY=$("$PY" -c 'import sys; print(sys.executable)')
summary() { echo "taint check: $*"; }

for tool in valgrind g++ cc; do
  command -v "$tool" >/dev/null || { summary "FAILED: $tool is missing"; exit 1; }
done
[ -f /usr/include/valgrind/memcheck.h ] || { summary "FAILED: valgrind/memcheck.h is missing"; exit 1; }
"$PY" -c 'import Cryptodome' 2>/dev/null || { summary "FAILED: $PY cannot import Cryptodome (pip install -r requirements-test.txt)"; exit 1; }

start=$(date +%s)
# g++ and DWARF 4: Debian's valgrind 3.19 reads DWARF 4 line tables and inlined frames reliably.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$PY" \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="-gdwarf-4" -DVORKA_CT_TAINT=ON >/dev/null
ninja -C "$BUILD" >/dev/null
cc -shared -fPIC -O1 -gdwarf-4 -o "$BUILD/libtaintmark.so" tests/taint/mark.c
built=$(date +%s)

export PYTHONMALLOC=malloc  # pymalloc's arenas hide use of freed memory and confuse memcheck
export PYTHONPATH="$ROOT/$BUILD${PYTHONPATH:+:$PYTHONPATH}"
# No compiled module is read or written: CPython 3.11 reads a .pyc's flags with int.from_bytes, and
# an int made from zero bytes leaves its one digit unset, which memcheck then reports wherever the
# int goes (the interpreter's own false positive, unrelated to any secret). Sources are compiled.
export PYTHONDONTWRITEBYTECODE=1
export PYTHONPYCACHEPREFIX="$ROOT/$BUILD/no-pycache"
rm -rf "$PYTHONPYCACHEPREFIX"
VALGRIND=(valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --num-callers=30
          --error-limit=no --read-inline-info=yes --fullpath-after="$ROOT/")

# The negative control: both deliberate leaks must be reported (and so must fail the run).
status=0
"${VALGRIND[@]}" --log-file="$CONTROL_LOG" "$PY" tests/taint/driver.py "$BUILD/libtaintmark.so" --control \
  >"$CONTROL_OUT" 2>&1 || status=$?
cat "$CONTROL_OUT"
if [ "$status" -ne 99 ] || ! grep -q '^taint control: every deliberate leak was reported' "$CONTROL_OUT"; then
  summary "FAILED: the negative control was not caught (exit $status; see $CONTROL_LOG)"
  exit 1
fi
control_end=$(date +%s)

if [ "${1:-}" = "--each" ]; then
  # Memcheck reports a site once, under the first operation that reaches it: to see all of an
  # operation's sites, each runs in a process of its own.
  dir=$ROOT/$BUILD/each
  rm -rf "$dir" && mkdir -p "$dir"
  mapfile -t names < <("$PY" tests/taint/driver.py "$BUILD/libtaintmark.so" --list)
  jobs=${VORKA_TAINT_JOBS:-$(nproc)}
  for i in "${!names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    "${VALGRIND[@]}" --log-file="$dir/$i.log" "$PY" tests/taint/driver.py "$BUILD/libtaintmark.so" \
      --op "${names[$i]}" >"$dir/$i.out" 2>&1 &
  done
  wait || true
  failed=0
  for i in "${!names[@]}"; do
    cat "$dir/$i.out" | grep -v '^taint driver:' || true
    "$PY" tests/taint/sites.py "$dir/$i.log" | grep -v '^== ' | sed 's/^/  /'
    grep -q 'ERROR SUMMARY: 0 errors' "$dir/$i.log" && ! grep -q FAILED "$dir/$i.out" || failed=$((failed + 1))
  done
  end=$(date +%s)
  summary "$( [ "$failed" -eq 0 ] && echo passed || echo FAILED ): $failed of ${#names[@]} operations with errors, each alone; logs $dir; $((end - control_end))s"
  [ "$failed" -eq 0 ]
  exit
fi

# The check itself.
status=0
OUT=${LOG%.log}-out.log
"${VALGRIND[@]}" --log-file="$LOG" "$PY" tests/taint/driver.py "$BUILD/libtaintmark.so" "$@" >"$OUT" 2>&1 || status=$?
end=$(date +%s)
cat "$OUT"
checks=$(sed -n 's/^taint driver: \([0-9]*\) operations failed their check.*/\1/p' "$OUT")
checks=${checks:-?}
errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors from \([0-9]*\) contexts.*/\1 errors from \2 sites/p' "$LOG" | tail -1)
if [ "$status" -eq 0 ] && [ "$checks" = 0 ]; then
  summary "passed: no memcheck error; build $((built - start))s, control $((control_end - built))s, check $((end - control_end))s"
  exit 0
fi
# Every error site, under the operation that first reached it, then the one-line summary.
"$PY" tests/taint/sites.py "$LOG" || true
total=$(grep -c '^\*\*[0-9]*\*\* taint-op: ' "$LOG" || true)
bad=$(grep -c '^\*\*[0-9]*\*\* taint-op-end: .* errors=[1-9]' "$LOG" || true)
first=$(sed -n 's/^\*\*[0-9]*\*\* taint-op-end: \(.*\) errors=[1-9][0-9]*$/\1/p' "$LOG" | head -1)
summary "FAILED: exit $status, ${errors:-no error summary} in $bad of $total operations${first:+ (first: $first)}, $checks failed their check; log $LOG; build $((built - start))s, control $((control_end - built))s, check $((end - control_end))s"
exit 1
