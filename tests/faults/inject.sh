#!/usr/bin/env bash
# Kills quillet-cli on entry to the k-th call of each file system call it
# makes, and makes chosen calls fail, by strace's fault injection. After every
# kill each page must be its original or its compressed form with its mode;
# after every injected error, moreover, no temporary file may be left, the
# report must be printed with the true new total, and a page left uncompressed
# must be named on standard error with exit status 1.
#   inject.sh CLI [quick|full|modes]
# quick: a few k per call; full: every k of the error runs, 40 per call for
# kills; modes: only the failed copies of the permission bits and owner.
set -euo pipefail
CLI=$1 MODE=${2:-full}
source "$(dirname "$0")/lib.sh"
need_cli
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace not allowed)"
make_work inject

# A clean tree: pages that compress, compact ones, one that would grow, an
# empty one, a large one; some owned by another user (so that the owner is
# copied), some with an extended attribute. No page is skipped by a normal run.
perl "$FAULTS_DIR/make-pages.pl" "$WORK/pristine" 14 1 5
perl -e 'for (@ARGV) { open my $f, "<:raw", $_ or next; local $/; my $b = <$f>; unlink $_ if index($b, "\0") >= 0 }' \
  $(find "$WORK/pristine" -type f)
find "$WORK/pristine" -type f -exec chmod u+w {} +
if [ "$(id -u)" -eq 0 ]; then
  find "$WORK/pristine" -type f -name '*.php' -exec chown 65534:65534 {} +
fi
if command -v setfattr >/dev/null; then
  for f in $(find "$WORK/pristine" -type f -name '*.htm' | head -2); do
    setfattr -n user.origin -v quillet-test "$f" 2>/dev/null || true
  done
fi
$REF manifest "$WORK/pristine" > "$WORK/manifest"
old_total=$(awk -F'\t' '{ s += $5 } END { print s + 0 }' "$WORK/manifest")
new_total=$(awk -F'\t' '{ s += $6 } END { print s + 0 }' "$WORK/manifest")

fresh() { rm -rf "$WORK/run"; cp -a "$WORK/pristine" "$WORK/run"; }

# How often a normal run makes each call. One worker here and where an
# error is injected: the k-th call is then a known page's. The kills run
# with the default workers.
fresh
calls="openat,read,write,fchmod,fchown,fsetxattr,rename,renameat,renameat2,unlink,unlinkat"
rc=0; strace -f -y -o "$WORK/trace" -e trace="$calls" "$CLI" -j 1 -r "$WORK/run" > "$WORK/out" 2> "$WORK/err" || rc=$?
[ "$rc" -eq 0 ] || fail "the traced normal run exited $rc: $(cat "$WORK/err")"
$REF check "$WORK/manifest" "$WORK/run" --final > /dev/null || fail "the traced normal run did not compress as expected"
grep -q "^Total new size: $new_total bytes" "$WORK/out" || fail "normal run: new total is not $new_total: $(cat "$WORK/out")"
# For each call, the numbers k of its calls that touch the pages or the report
# (the loader's own opens and reads come first and are left out).
declare -A count ks
for s in ${calls//,/ }; do
  ks[$s]=$({ grep -E "^[0-9]+ +$s\(" "$WORK/trace" || true; } | awk -v w="$WORK/run" 'index($0, w) || /^[0-9]+ +write\(1</ { print NR }' | tr '\n' ' ')
  count[$s]=$(wc -w <<< "${ks[$s]}")
done
[ "${count[write]}" -gt 0 ] && [ "${count[openat]}" -gt 0 ] || fail "the trace shows no call on the pages"
echo "normal run: $(wc -l < "$WORK/manifest") files; calls on the pages: $(for s in ${calls//,/ }; do [ "${count[$s]}" -gt 0 ] && printf '%s=%s ' "$s" "${count[$s]}"; done)"

# Up to `max` of the k values of a call, evenly spread.
spread() {
  local s=$1 max=$2
  perl -e 'my ($m, @k) = @ARGV; my %s; if (@k <= $m) { %s = map { $_ => 1 } @k } else { $s{$k[int(($_ * $#k) / ($m - 1))]} = 1 for 0 .. $m - 1 } print "$_\n" for sort { $a <=> $b } keys %s' "$max" ${ks[$s]}
}
case "$MODE" in
  quick | modes) per_call=4; per_error=3 ;;
  full) per_call=40; per_error=1000000 ;;
  *) fail "unknown mode $MODE" ;;
esac

runs=0 kills=0 tmp_left=0 errors=0 problems=0
# Faults found by the error runs are all listed, not only the first.
problem() { echo "FAIL: $*" >&2; problems=$((problems + 1)); }
# Kill on entry to the k-th call.
[ "$MODE" = modes ] && calls_to_kill="" || calls_to_kill=${calls//,/ }
for s in $calls_to_kill; do
  n=${count[$s]}
  [ "$n" -gt 0 ] || continue
  for k in $(spread "$s" "$per_call"); do
    fresh
    rc=0; { strace -f -o /dev/null -e trace="$s" -e inject="$s:signal=KILL:when=$k" \
      "$CLI" -r "$WORK/run" > /dev/null 2>&1; } 2>/dev/null || rc=$?
    runs=$((runs + 1))
    [ "$rc" -ne 0 ] && kills=$((kills + 1))
    line=$($REF check "$WORK/manifest" "$WORK/run" 2> "$WORK/faults") ||
      fail "killed at $s #$k: $line $(cat "$WORK/faults")"
    tmp_left=$((tmp_left + $(count_tmp "$WORK/run")))
  done
done
echo "kills: $runs runs ($kills killed), every file whole; leftover temporaries: $tmp_left"

# One injected error: the run goes on, nothing is half done, and it says so.
check_error() {
  local what=$1 rc=$2
  local line
  line=$($REF check "$WORK/manifest" "$WORK/run" 2> "$WORK/faults") || { problem "$what: $line $(cat "$WORK/faults")"; return; }
  local n_tmp; n_tmp=$(count_tmp "$WORK/run")
  [ "$n_tmp" -eq 0 ] || { problem "$what: $n_tmp temporary files left after an error"; return; }
  # Did the error hit the report itself (standard output)?
  if grep -Eq '^[0-9]+ +write\(1<.*INJECTED' "$WORK/trace"; then
    [ "$rc" -ne 0 ] || { problem "$what: the report could not be written, yet the exit status is 0"; return; }
    return
  fi
  report_ok "$WORK/out" || { problem "$what: no report (exit $rc): $(cat "$WORK/err")"; return; }
  local now_total
  now_total=$(find "$WORK/run" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  grep -q "^Total old size: $old_total bytes" "$WORK/out" || { problem "$what: old total is not $old_total: $(head -1 "$WORK/out")"; return; }
  grep -q "^Total new size: $now_total bytes" "$WORK/out" ||
    { problem "$what: new total is not the $now_total bytes on disk: $(sed -n 2p "$WORK/out")"; return; }
  # Every page that should have shrunk and did not must be named, with exit 1.
  local left
  left=$($REF check "$WORK/manifest" "$WORK/run" --final 2>&1 >/dev/null | sed -n 's/^  FAULT: not compressed //p' || true)
  if [ -n "$left" ]; then
    [ "$rc" -eq 1 ] || { problem "$what: $(echo "$left" | wc -l) page(s) left uncompressed, yet exit $rc"; return; }
    while IFS= read -r r; do
      grep -qF "$r" "$WORK/err" || { problem "$what: $r left uncompressed without a word: $(cat "$WORK/err")"; return; }
    done <<< "$left"
  elif [ "$rc" -ne 0 ]; then
    { problem "$what: every page done, yet exit $rc: $(cat "$WORK/err")"; return; }
  fi
  errors=$((errors + 1))
}

inject_error() {
  local s=$1 err=$2
  local n=${count[$s]}
  [ "$n" -gt 0 ] || return 0
  for k in $(spread "$s" "$per_error"); do
    fresh
    local rc=0
    strace -f -y -o "$WORK/trace" -e trace="$s" -e inject="$s:error=$err:when=$k" \
      "$CLI" -j 1 -r "$WORK/run" > "$WORK/out" 2> "$WORK/err" || rc=$?
    check_error "$err at $s #$k" "$rc"
  done
}
if [ "$MODE" != modes ]; then
  for err in ENOSPC EDQUOT EIO EINTR; do inject_error write "$err"; done
  for s in rename renameat renameat2; do
    for err in EIO ENOSPC EDQUOT EXDEV EACCES; do inject_error "$s" "$err"; done
  done
  for err in EIO EINTR; do inject_error read "$err"; done
fi
# The owner is copied where the process may; the permission bits always are,
# or the page is not replaced (a page turned 0600 is lost to the web server).
if [ "$MODE" != quick ]; then
  for err in EPERM EIO; do inject_error fchmod "$err"; inject_error fchown "$err"; done
fi

# A failed write whose clean-up is killed: the original still stands.
if [ "$MODE" != modes ] && [ "${count[write]}" -gt 1 ]; then
  for rm_call in unlink unlinkat; do
    fresh
    rc=0; { strace -f -o /dev/null -e trace=write,$rm_call -e inject=write:error=EIO:when=$(spread write 1) \
      -e inject="$rm_call:signal=KILL:when=1" "$CLI" -r "$WORK/run" > /dev/null 2>&1; } 2>/dev/null || rc=$?
    line=$($REF check "$WORK/manifest" "$WORK/run" 2> "$WORK/faults") ||
      fail "write error, then killed in $rm_call: $line $(cat "$WORK/faults")"
    runs=$((runs + 1))
  done
fi
echo "errors: $((errors + problems)) injected runs, $problems with a fault"
[ "$problems" -eq 0 ] || fail "$problems injected errors were not handled soundly"
echo "every file whole, no temporary left, report true, exit status honest"
echo "PASS"
