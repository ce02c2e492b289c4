#!/usr/bin/env bash
# Runs the widget tests that need a real X server (XvfbTest.*) on a private
# Xvfb with a window manager. Exit 77 (skipped) when Xvfb is not installed.
#   tests/ui/under-xvfb.sh BUILD/quillet_ui_tests
set -uo pipefail
tests=$1
if ! command -v Xvfb > /dev/null; then
  echo "Xvfb is not installed (scripts/install-deps gui): the tests on a real X server are skipped"
  exit 77
fi
work=$(mktemp -d)
cleanup() {
  [ -n "${wm:-}" ] && kill "$wm" 2> /dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2> /dev/null
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 9> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
if command -v openbox > /dev/null; then
  openbox --startup "touch $work/wm-ready" > "$work/wm.log" 2>&1 &
  wm=$!
  for _ in $(seq 100); do [ -e "$work/wm-ready" ] && break; sleep 0.1; done
else
  echo "no window manager (openbox) installed: running without one"
fi
QT_QPA_PLATFORM=xcb "$tests" --gtest_filter='XvfbTest.*'
