#!/usr/bin/env bash
# Long fuzzing run over every entry point of the nine modules, under the normal allocator and
# (a quarter of the examples) under PYTHONMALLOC=debug with -X dev; a crash prints the recipe of
# the call and the command that replays it.
#
#   scripts/fuzz.sh [EXAMPLES_PER_ENTRY_POINT]      (default 2000; VORKA_FUZZ_SEED=S repeats a run)
#
# It builds the library in build-fuzz first; VORKA_FUZZ_NO_BUILD=1 uses whatever `import vorka`
# finds instead (an installed copy, or PYTHONPATH).
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-${VORKA_FUZZ_EXAMPLES:-2000}}
PY=$(command -v python3 || command -v python)
PY=$("$PY" -c 'import sys; print(sys.executable)')
if [ "${VORKA_FUZZ_NO_BUILD:-}" != 1 ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$PY" >/dev/null
  ninja -C build-fuzz >/dev/null
  export PYTHONPATH="$PWD/build-fuzz${PYTHONPATH:+:$PYTHONPATH}"
fi
VORKA_FUZZ_EXAMPLES=$N exec "$PY" -m pytest -q -s -p no:cacheprovider tests/test_fuzz.py -k every_entry_point
