#!/usr/bin/env bash
# Pages with a second hard link are rewritten in place (a rename would split
# the links), and so are pages in a folder that takes no new file. Kills on
# entry to every write, ftruncate and close of such a run: each page must be
# its original or its compressed form, or, where the kill cut the rewrite,
# its old content must be kept whole in a temporary file beside it.
#   inplace-kill.sh CLI
set -euo pipefail
CLI=$1
source "$(dirname "$0")/lib.sh"
need_cli
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
make_work inplace

mkdir -p "$WORK/pristine/links"
for i in 1 2 3 4; do
  perl -e 'print "        <td>cell $_</td>\n\n" for 1 .. shift' $((i * 500)) > "$WORK/pristine/page$i.html"
  ln "$WORK/pristine/page$i.html" "$WORK/pristine/links/page$i.html"
done
$REF manifest "$WORK/pristine" > "$WORK/manifest"
fresh() { rm -rf "$WORK/run"; cp -a "$WORK/pristine" "$WORK/run"; }

fresh
strace -f -y -o "$WORK/trace" -e trace=write,ftruncate,close "$CLI" "$WORK"/run/page*.html > /dev/null
runs=0 mixed=0 saved=0
for s in write ftruncate close; do
  n=$({ grep -E "^[0-9]+ +$s\\(" "$WORK/trace" || true; } | awk -v w="$WORK/run" 'index($0, w) { print NR }' | tr '\n' ' ')
  for k in $n; do
    fresh
    { strace -f -o /dev/null -e trace=$s -e inject="$s:signal=KILL:when=$k" "$CLI" "$WORK"/run/page*.html \
        > /dev/null 2>&1; } 2>/dev/null || true
    runs=$((runs + 1))
    if ! line=$($REF check "$WORK/manifest" "$WORK/run" 2> "$WORK/faults"); then
      mixed=$((mixed + 1))
      echo "  killed at $s #$k: $(grep -c 'neither' "$WORK/faults") page(s) neither original nor compressed"
    fi
    case "$line" in *" saved=0 "*) ;; *) saved=$((saved + 1)) ;; esac
  done
done
echo "in-place rewrite: $runs kills, $saved cut a page whose old content was kept beside it, $mixed lost bytes"
[ "$mixed" -eq 0 ] || fail "a kill during an in-place rewrite lost a page's old content"
[ "$saved" -gt 0 ] || fail "no kill landed inside an in-place rewrite: the sweep tests nothing"
echo "PASS"
