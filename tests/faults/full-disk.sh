#!/usr/bin/env bash
# Full disk: on a small tmpfs a rewrite that cannot complete must leave the
# page exactly as it was, without a temporary file, while the run goes on to
# the next page and reports the truth. Needs root (mount); skipped otherwise.
#   full-disk.sh CLI
set -euo pipefail
CLI=$1
source "$(dirname "$0")/lib.sh"
need_cli
[ "$(id -u)" -eq 0 ] || skip "mounting a tmpfs needs root"
make_work disk
mnt=$WORK/disk
mkdir "$mnt"
mount -t tmpfs -o size=1m,nr_inodes=64 quillet-test "$mnt" 2>/dev/null || skip "cannot mount a tmpfs here"
trap 'umount "$mnt" 2>/dev/null; rm -rf "$WORK"' EXIT

# Indented lines: about a third of each page is leading blanks and empty lines.
page() { perl -e 'my $n = shift; print "        <td>cell $_</td>\n\n" for 1 .. $n' "$1"; }

# One scenario: the pages are made by the caller in $mnt; the first page must
# be left alone because the disk cannot hold its new copy.
run_scenario() {
  local name=$1 must_stay=$2 strict=${3:-yes}
  $REF manifest "$mnt" --filter > "$WORK/manifest"
  local old; old=$(awk -F'\t' '$1 != "filler" { s += $5 } END { print s + 0 }' "$WORK/manifest")
  local rc=0
  # One worker: which page finds room depends on what else is being written
  # at that moment, and these scenarios name the page that must fail.
  timeout -k 5 60 "$CLI" -j 1 -r "$mnt" > "$WORK/out" 2> "$WORK/err" || rc=$?
  [ "$rc" -le 1 ] || fail "$name: exit $rc: $(cat "$WORK/err")"
  report_ok "$WORK/out" || fail "$name: no report"
  local line; line=$($REF check "$WORK/manifest" "$mnt" 2> "$WORK/faults") || fail "$name: $line $(cat "$WORK/faults")"
  [ "$(count_tmp "$mnt")" -eq 0 ] || fail "$name: a temporary file was left on the full disk"
  local orig now
  orig=$(grep "^$must_stay	" "$WORK/manifest" | cut -f3)
  now=$(md5sum < "$mnt/$must_stay" | cut -d' ' -f1)
  if [ "$now" = "$orig" ]; then
    grep -qF "$must_stay" "$WORK/err" || fail "$name: $must_stay left as it was, but not named: $(cat "$WORK/err")"
    [ "$rc" -eq 1 ] || fail "$name: $must_stay left as it was, yet exit $rc"
  elif [ "$strict" = yes ]; then
    fail "$name: $must_stay changed though its rewrite could not complete"
  fi
  local new; new=$(find "$mnt" -name '*.html' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  grep -qx "Total old size: $old bytes" "$WORK/out" && grep -qx "Total new size: $new bytes" "$WORK/out" ||
    fail "$name: totals $(head -2 "$WORK/out" | tr '\n' ' ') want $old -> $new"
  echo "$name: $line; $(sed -n 3p "$WORK/out"); exit $rc"
}

# 1. A page of about 700 KB whose new copy (about 500 KB) does not fit beside
#    it; the small page after it does.
page 24000 > "$mnt/a-big.html"
page 40 > "$mnt/b-small.html"
run_scenario "no room for the new copy" a-big.html
compressed=$($REF check "$WORK/manifest" "$mnt" | sed 's/.*compressed=\([0-9]*\).*/\1/')
[ "$compressed" -eq 1 ] || fail "the small page after the failed one was not compressed"
grep -qF "No space left on device" "$WORK/err" || fail "the reason of the failed write is not named: $(cat "$WORK/err")"

# 2. The disk full to the last byte: no page can be rewritten.
rm -f "$mnt"/*
page 300 > "$mnt/a-page.html"
page 300 > "$mnt/b-page.html"
dd if=/dev/zero of="$mnt/filler" bs=4k 2>/dev/null || true
run_scenario "disk full to the last byte" a-page.html

# 3. No inode left: not even an empty temporary file can be made.
rm -f "$mnt"/*
page 300 > "$mnt/a-page.html"
i=0; while { : > "$mnt/inode$i"; } 2>/dev/null; do i=$((i + 1)); [ "$i" -lt 200 ] || break; done
# Rewriting in place is allowed here (the page can only shrink), or leaving it.
run_scenario "no inode left" a-page.html no
echo "PASS"
