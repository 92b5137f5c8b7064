#!/usr/bin/env bash
# Makes (or tops up) a venv on the build machine holding the build system's requirements as
# pyproject.toml lists them, plus wheel (the cross builds retag the wheels they make).
#   scripts/build-tools-venv.sh VENV        (HOST_PYTHON picks the interpreter, python3 by default)
set -euo pipefail
VENV=${1:?usage: scripts/build-tools-venv.sh VENV}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$VENV/bin/python" ]; then
  "${HOST_PYTHON:-python3}" -m venv "$VENV"
  "$VENV/bin/python" -m pip install -q --upgrade pip
fi
mapfile -t build_requires < <("$VENV/bin/python" -c '
import tomllib, sys
with open(sys.argv[1], "rb") as f:
    print("\n".join(tomllib.load(f)["build-system"]["requires"]))' "$ROOT/pyproject.toml")
"$VENV/bin/python" -m pip install -q "${build_requires[@]}" wheel
