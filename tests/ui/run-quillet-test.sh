#!/usr/bin/env bash
# scripts/run-quillet: a program that is started, or one line and status 1
# when there is no display to start it on. A stand-in program says it ran.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null' EXIT
printf '#!/bin/sh\necho started\n' > "$work/quillet"
chmod +x "$work/quillet"
message="No display to show Quillet's window on; use the command-line tool instead: $work/quillet-cli --help"
failed=0
check() {  # what, expected output, expected status, env...
  local what=$1 want=$2 status=$3; shift 3
  local got rc
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" bash "$root/scripts/run-quillet" "$work" 2>&1)
  rc=$?
  if [ "$got" != "$want" ] || [ "$rc" != "$status" ]; then
    echo "FAIL $what: status $rc, output: $got"
    failed=1
  fi
}
check "no display" "$message" 1
check "no X server there" "$message" 1 DISPLAY=:87
check "no X server on that host" "$message" 1 DISPLAY=127.0.0.1:87
check "not a display name" "$message" 1 DISPLAY=nonsense
check "offscreen asked for" started 0 QT_QPA_PLATFORM=offscreen
if command -v Xvfb > /dev/null; then
  Xvfb -displayfd 9 -nolisten tcp 9> "$work/display" > /dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  check "a running X server" started 0 DISPLAY=:$(head -n1 "$work/display")
else
  echo "Xvfb is not installed (scripts/install-deps gui): the running X server case is not tried"
fi
exit $failed
