#!/usr/bin/env bash
# The window as a screen reader finds it: the real program on a private
# Xvfb, with a private session bus and accessibility bus, its tree read over
# AT-SPI with gdbus. Exit 77 (skipped) with the reason when any of them is
# missing or the accessibility bus does not come up.
#   tests/ui/atspi-test.sh BUILD/quillet [--print]
set -uo pipefail
program=$1
print=${2:-}

skip() {
  echo "skipped: $* (scripts/install-deps gui)"
  exit 77
}
launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
command -v Xvfb > /dev/null || skip "Xvfb is not installed"
command -v dbus-daemon > /dev/null || skip "dbus-daemon is not installed"
command -v gdbus > /dev/null || skip "gdbus is not installed"
[ -n "$launcher" ] || skip "at-spi-bus-launcher (at-spi2-core) is not installed"

work=$(mktemp -d)
pids=()
cleanup() {
  # The last started first: the program, the buses, then the display.
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do kill "${pids[k]}" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Nothing of the user's: settings, state and the buses' sockets stay here.
mkdir -m 0700 "$work/home" "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
export XDG_STATE_HOME=$work/home/.state XDG_CACHE_HOME=$work/home/.cache
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS

# Waits up to five seconds for a command to succeed.
await() {
  for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
  return 1
}

Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 9> "$work/display" > "$work/xvfb.log" 2>&1 &
pids+=($!)
await test -s "$work/display" || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

dbus-daemon --session --nofork --print-address=3 3> "$work/bus" > "$work/bus.log" 2>&1 &
pids+=($!)
await test -s "$work/bus" || skip "no session bus: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

"$launcher" --launch-immediately > "$work/launcher.log" 2>&1 &
pids+=($!)
a11y() {
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress > "$work/a11y" 2> /dev/null
}
await a11y || skip "the accessibility bus did not start: $(cat "$work/launcher.log")"
address=$(sed -e "s/^('//" -e "s/',)$//" "$work/a11y")

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" > "$work/program.log" 2>&1 &
pids+=($!)

# gdbus's answers, in GVariant's text: the first string, or every
# (bus name, object path) pair.
call() {
  local bus=$1 path=$2 method=$3
  shift 3
  gdbus call --address "$address" --dest "$bus" --object-path "$path" --method "$method" "$@" 2> /dev/null
}
first_string() { sed -n "s/^(<*'\(.*\)'>*,)\$/\1/p"; }
# The type is named before the first pair only.
pairs() { grep -oE "\('[^']*', (objectpath )?'[^']*'\)" | sed -E "s/^\('([^']*)', (objectpath )?'([^']*)'\)\$/\1 \3/"; }

# Every object below one, a line each: depth, role, name.
walk() {
  local bus=$1 path=$2 depth=$3
  local role name
  role=$(call "$bus" "$path" org.a11y.atspi.Accessible.GetRoleName | first_string)
  name=$(call "$bus" "$path" org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name | first_string)
  printf '%s\t%s\t%s\n' "$depth" "$role" "$name"
  [ "$depth" -ge 12 ] && return
  # Read whole before going down: the calls below must not share the list.
  local children child
  mapfile -t children < <(call "$bus" "$path" org.a11y.atspi.Accessible.GetChildren | pairs)
  for child in "${children[@]}"; do
    walk "${child% *}" "${child#* }" $((depth + 1))
  done
}

# The program registers once its window is up.
registered() {
  call org.a11y.atspi.Registry /org/a11y/atspi/accessible/root org.a11y.atspi.Accessible.GetChildren |
    pairs > "$work/apps"
  [ -s "$work/apps" ] && walk org.a11y.atspi.Registry /org/a11y/atspi/accessible/root 0 > "$work/tree" &&
    grep -q $'\tStatus: Ready$' "$work/tree"
}
if ! await registered; then
  echo "the window's tree did not come over AT-SPI; what came:"
  cat "$work/tree" 2> /dev/null
  echo "the program said:"
  cat "$work/program.log"
  exit 1
fi
[ "$print" = --print ] && cat "$work/tree"

# Role and name of each control a screen reader has to tell apart.
failed=0
while IFS='|' read -r role name; do
  if ! cut -f2- "$work/tree" | grep -qxF "$role"$'\t'"$name"; then
    echo "missing: a $role named \"$name\""
    failed=1
  fi
done << 'EOF'
list|File list
push button|Add
push button|Delete
push button|Compress All
progress bar|Progress of the file in hand
label|Status: Ready
EOF
if [ "$failed" = 1 ]; then
  echo "the tree read (depth, role, name):"
  cat "$work/tree"
  exit 1
fi
echo "every control has its role and name over AT-SPI"
