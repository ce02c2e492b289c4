#!/usr/bin/env bash
# Out of descriptors at each open inside the tree in turn (strace's fault
# injection of EMFILE), in place, dry and into an output tree: whatever could
# not be opened is what the message names. A folder is named as a folder,
# never as the page below it that was not even tried.
#   descriptors.sh CLI
set -euo pipefail
CLI=$(readlink -f "$1")
source "$(dirname "$0")/lib.sh"
need_cli
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace not allowed)"
make_work descriptors
cd "$WORK"

fresh() {
  rm -rf t out
  mkdir -p t/a/b
  printf '  top\n' > t/p.html
  printf '  middle\n' > t/a/q.html
  printf '  bottom\n' > t/a/b/r.html
}

runs=0
# One worker: the opens come in the order the tree is worked.
for mode in "" -n "-o out"; do
  for k in $(seq 1 40); do
    fresh
    # shellcheck disable=SC2086
    rc=0; strace -y -o trace -P "$WORK/t" -P "$WORK/t/a" -P "$WORK/t/a/b" -e trace=openat \
      -e inject=openat:error=EMFILE:when=$k "$CLI" -j 1 -r $mode t > /dev/null 2> err || rc=$?
    line=$(grep INJECTED trace || true)
    [ -n "$line" ] || break
    runs=$((runs + 1))
    # openat(3</WORK/t/a>, "b", ...): what was to be opened, as a full path.
    failed=$(perl -ne 'print "$1/$2" if /openat\(\d+<([^>]*)>, "([^"]*)"/' <<< "$line")
    failed=${failed%/.}
    failed=${failed%.quillet-tmp-*}  # a page's temporary copy: the page fails
    shown=${failed#"$WORK/"}
    # Above a folder read into an output tree: where the tree lies is unknown,
    # so nothing is written.
    if [ "${failed##*/}" = ".." ]; then
      [ "$rc" -eq 2 ] || fail "${mode:-in place}, open $k ($shown): exit $rc"
      grep -q "cannot tell where the output folder 'out' lies" err ||
        fail "${mode:-in place}, open $k ($shown): $(cat err)"
      [ ! -e out ] || fail "${mode:-in place}, open $k ($shown): out was made"
      continue
    fi
    [ "$rc" -eq 1 ] || fail "${mode:-in place}, open $k ($shown): exit $rc"
    if [ -d "$failed" ]; then
      grep -qE "^quillet-cli: $shown: cannot read folder|cannot open folder $shown: " err ||
        fail "${mode:-in place}, open $k: the folder $shown was not named: $(cat err)"
      ! grep -F "quillet-cli: $shown/" err | grep -vqF "open folder $shown: " ||
        fail "${mode:-in place}, open $k: a page was blamed for its folder $shown: $(cat err)"
    else
      grep -qE "^quillet-cli: $shown: |(open|create) file $shown: " err ||
        fail "${mode:-in place}, open $k: the page $shown was not named: $(cat err)"
    fi
  done
done
[ "$runs" -gt 10 ] || fail "only $runs opens were tried"
note "$runs runs, each out of descriptors at one open in the tree: what failed was named"
echo "PASS"
