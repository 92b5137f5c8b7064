#!/usr/bin/env bash
# Prints the counts of pytest's last summary line in a log as "N passed, N failed, N skipped"
# (0 for a kind the line does not name), or nothing when the log holds no summary line. The check
# scripts and .ci/run print their results in this one form.
#   scripts/pytest-counts.sh LOG
set -euo pipefail
line=$(grep -E '^=* ?[0-9]+ (passed|failed|skipped|deselected|error)' "$1" | tail -1 || true)
[ -n "$line" ] || exit 0
out=""
for k in passed failed skipped; do
  n=$(grep -oE "[0-9]+ $k" <<<"$line" | grep -oE '^[0-9]+' || true)
  out+="${out:+, }${n:-0} $k"
done
# Errors (a fixture or a collection that failed) are named only when there are any.
n=$(grep -oE "[0-9]+ errors?" <<<"$line" | grep -oE '^[0-9]+' || true)
[ -z "$n" ] || out+=", $n errors"
echo "$out"
