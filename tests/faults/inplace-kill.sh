#!/usr/bin/env bash
# Pages with a second hard link are rewritten in place (a rename would split
# the links), and so are pages in a folder that takes no new file. Kills on
# entry to every write, ftruncate and close of such a run: each page must be
# its original or its compressed form, or, where the kill cut the rewrite,
# its old content must be kept whole in a temporary file beside it.
# Then the same for pages of user nobody in a folder of root's, which takes no
# new file from nobody: the old content must be kept in nobody's temporary
# folder, under a name that holds the page's path; and where no copy can be
# made anywhere, the page must be skipped.
#   inplace-kill.sh CLI [locked]     (locked: only the second part)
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

if [ "${2:-}" != locked ]; then
# One worker, and four at once: the k-th call is then any worker's.
for jobs in 1 4; do
fresh
strace -f -y -o "$WORK/trace" -e trace=write,ftruncate,close "$CLI" -j $jobs "$WORK"/run/page*.html > /dev/null
runs=0 mixed=0 saved=0
for s in write ftruncate close; do
  n=$({ grep -E "^[0-9]+ +$s\\(" "$WORK/trace" || true; } | awk -v w="$WORK/run" 'index($0, w) { print NR }' | tr '\n' ' ')
  for k in $n; do
    fresh
    { strace -f -o /dev/null -e trace=$s -e inject="$s:signal=KILL:when=$k" "$CLI" -j $jobs "$WORK"/run/page*.html \
        > /dev/null 2>&1; } 2>/dev/null || true
    runs=$((runs + 1))
    if ! line=$($REF check "$WORK/manifest" "$WORK/run" 2> "$WORK/faults"); then
      mixed=$((mixed + 1))
      echo "  killed at $s #$k: $(grep -c 'neither' "$WORK/faults") page(s) neither original nor compressed"
    fi
    case "$line" in *" saved=0 "*) ;; *) saved=$((saved + 1)) ;; esac
  done
done
echo "in-place rewrite, -j $jobs: $runs kills, $saved cut a page whose old content was kept beside it, $mixed lost bytes"
[ "$mixed" -eq 0 ] || fail "a kill during an in-place rewrite lost a page's old content"
[ "$saved" -gt 0 ] || fail "no kill landed inside an in-place rewrite: the sweep tests nothing"
done
fi

[ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null || skip "the locked folder needs root and setpriv"
chmod 755 "$WORK"
cp "$CLI" "$WORK/quillet-cli"
mkdir -p "$WORK/locked-pristine"
for i in 1 2 3; do
  perl -e 'print "        <td>cell $_</td>\n\n" for 1 .. shift' $((i * 400)) > "$WORK/locked-pristine/page$i.html"
done
fresh_locked() {
  rm -rf "$WORK/locked" "$WORK/tmp"
  cp -a "$WORK/locked-pristine" "$WORK/locked"
  chown 65534:65534 "$WORK"/locked/*.html
  mkdir -m 1777 "$WORK/tmp"
}
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent TMPDIR="$WORK/tmp")
fresh_locked
strace -f -y -o "$WORK/trace" -e trace=write,ftruncate "${as_nobody[@]}" "$WORK/quillet-cli" "$WORK"/locked/page*.html > /dev/null
cmp -s "$WORK/locked/page1.html" <($REF expect "$WORK/locked-pristine/page1.html") || fail "locked folder: the page was not compressed"
[ "$(find "$WORK/tmp" -type f | wc -l)" -eq 0 ] || fail "locked folder: a copy was left after a whole run"
runs=0 cut=0 lost=0
for s in write ftruncate; do
  n=$({ grep -E "^[0-9]+ +$s\\(" "$WORK/trace" || true; } | awk -v w="$WORK/locked/" 'index($0, w) { print NR }' | tr '\n' ' ')
  for k in $n; do
    fresh_locked
    { strace -f -o /dev/null -e trace=$s -e inject="$s:signal=KILL:when=$k" "${as_nobody[@]}" "$WORK/quillet-cli" \
        "$WORK"/locked/page*.html > /dev/null 2>&1; } 2>/dev/null || true
    runs=$((runs + 1))
    for i in 1 2 3; do
      page=$WORK/locked/page$i.html
      cmp -s "$page" "$WORK/locked-pristine/page$i.html" && continue
      [ "$($REF expect "$WORK/locked-pristine/page$i.html" | md5sum)" = "$(md5sum < "$page")" ] && continue
      cut=$((cut + 1))
      copy=$(find "$WORK/tmp" -type f -name "*%2Flocked%2Fpage$i.html.quillet-tmp-*" | head -1)
      if [ -z "$copy" ] || ! cmp -s "$copy" "$WORK/locked-pristine/page$i.html"; then
        lost=$((lost + 1))
        echo "  killed at $s #$k: page$i.html cut and its old content not kept in the temporary folder"
      fi
    done
  done
done
echo "locked folder: $runs kills, $cut cut a page, $lost lost its old content"
[ "$lost" -eq 0 ] || fail "a kill during an in-place rewrite in a locked folder lost a page's old content"
[ "$cut" -gt 0 ] || fail "no kill cut a page in the locked folder: the sweep tests nothing"

# Nowhere to keep a copy (no cache folder, a temporary folder nobody may
# write): the page is skipped, not rewritten without one.
if unshare -m true 2>/dev/null; then
  fresh_locked
  mkdir -m 755 "$WORK/no-tmp"
  rc=0
  (cd "$WORK" && unshare -m sh -c 'mount --bind no-tmp /tmp && exec setpriv --reuid=65534 --regid=65534 --clear-groups \
      env -u TMPDIR -u XDG_CACHE_HOME HOME=/nonexistent ./quillet-cli locked/page1.html' > "$WORK/out" 2> "$WORK/err") || rc=$?
  cmp -s "$WORK/locked/page1.html" "$WORK/locked-pristine/page1.html" || fail "nowhere to keep a copy, yet the page was rewritten"
  grep -qF "page1.html: write failed (No place for a copy of the old content)" "$WORK/err" ||
    fail "nowhere to keep a copy: not named: $(cat "$WORK/err")"
  [ "$rc" -eq 1 ] || fail "nowhere to keep a copy: exit $rc"
  echo "locked folder, nowhere to keep a copy: the page is skipped"
else
  echo "locked folder, nowhere to keep a copy: not checked (no mount namespace here)"
fi
echo "PASS"
