#!/usr/bin/env bash
# as-nobody.sh TESTS FILTER: runs the widget tests that root cannot run (it
# reads any folder) as nobody, in a scratch home of nobody's; skipped (77)
# when not root or without setpriv.
set -euo pipefail
tests=$1 filter=$2
[ "$(id -u)" -eq 0 ] || { echo "not root: the tests run as they are"; exit 77; }
command -v setpriv >/dev/null || { echo "setpriv is missing"; exit 77; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A copy, for the build folder may lie where nobody cannot go.
cp "$tests" "$home/tests"
chown -R nobody "$home"
cd "$home"
HOME=$home TMPDIR=$home XDG_RUNTIME_DIR= QT_QPA_PLATFORM=offscreen \
  setpriv --reuid=nobody --regid=nogroup --clear-groups ./tests --gtest_filter="$filter" > "$home/out" 2>&1 ||
  { cat "$home/out"; exit 1; }
grep -q '\[  SKIPPED \]' "$home/out" && { cat "$home/out"; exit 1; }
grep -q '\[  PASSED  \] [1-9]' "$home/out" || { cat "$home/out"; exit 1; }
