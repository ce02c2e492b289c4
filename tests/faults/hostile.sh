#!/usr/bin/env bash
# Root runs quillet-cli over a tree that user nobody owns, while nobody (or
# another program) acts in the middle of the run. The run is held at a chosen
# system call with strace's delay injection, and the other side acts then.
#   hostile.sh CLI quick|full
# 1. After the walk, nobody swaps a page and a folder for links to root-only
#    files: nothing outside the tree may change; both are skipped.
# 2. Between writing the new copy and the rename, the page is edited,
#    chmod-ed or linked: the other program's content and change win.
# 3. No page is ever opened with write access to find out what it is (a FIFO
#    or device swapped in would be); full: a page flipped between a file and
#    links to a FIFO and to /dev/null during many runs.
# 4. SIGINT, SIGTERM and SIGHUP in the middle of a run: the file being worked
#    is finished, the report of what was done is printed, exit 128 + signal;
#    a second SIGINT ends the run at once, yet never in the middle of a write.
# 5. Writers: a shell that holds the page open for appending, and one that
#    opens it for appending while the run switches the files: every line
#    they write ends up in the page.
# 6. A chain of folders deeper than the handles the run keeps: while the run
#    climbs back up it, nobody swaps an upper folder for a copy of it. No
#    page of the copy is touched; the pages below the swapped folder that
#    the run can no longer reach are named with that folder.
set -euo pipefail
CLI=$1
mode=${2:-quick}
source "$(dirname "$0")/lib.sh"
need_cli
[ "$(id -u)" -eq 0 ] || skip "needs root (the run is root's, the tree nobody's)"
command -v strace >/dev/null || skip "strace is not installed"
strace -f -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
command -v setpriv >/dev/null || skip "setpriv is not installed"
make_work hostile
chmod 755 "$WORK"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
loose() { printf '      <p>%s</p>\n\n\n' "$1"; }
md5() { md5sum < "$1" | cut -d' ' -f1; }

# Runs the CLI with the first call of one of the system calls given held for
# three seconds (after it, or before it with "enter"); the caller waits until
# the run is there, acts, then calls finish.
# One worker: the held call is the first page's, and the pages after it wait
# for it (with more workers they are worked meanwhile; kill-run.sh and
# inplace-kill.sh run four).
held_run() {
  local calls=$1 when=exit; shift
  [ "$1" = enter ] && { when=enter; shift; }
  strace -f -o /dev/null -e trace="$calls" -e inject="$calls":delay_$when=3000000:when=1 \
    "$CLI" -j 1 "$@" > "$WORK/out" 2> "$WORK/err" &
  runner=$!
}
# Waits until the held run has come as far as the test says: up to a
# minute, for a loaded machine can take seconds to get a traced run there.
wait_until() {
  local i
  for i in $(seq 1 3000); do "$@" && return 0; sleep 0.02; done
  fail "the run did not reach the held call ($*)"
}
compressed() { [ "$(head -c 1 "$1")" = "<" ]; }
# The page under the name is another file than the one numbered $2: looked
# at without opening it, for an open page makes the run skip it as in use.
replaced() { [ "$(stat -c %i "$1")" != "$2" ]; }
has_tmp() { [ "$(count_tmp "$1")" -gt 0 ]; }
finish() { rc=0; wait "$runner" || rc=$?; }

# 1. Links swapped in after the walk.
mkdir -p "$WORK/secret/dir"
loose secret > "$WORK/secret/secret.html"
loose 'secret below' > "$WORK/secret/dir/page.html"
chmod 600 "$WORK/secret/secret.html" "$WORK/secret/dir/page.html"
chmod 700 "$WORK/secret"
rounds=1; [ "$mode" = full ] && rounds=10
for round in $(seq 1 "$rounds"); do
  rm -rf "$WORK/site"
  mkdir -p "$WORK/site/aa" "$WORK/site/yy" "$WORK/site/zz"
  loose first > "$WORK/site/aa/a.html"
  loose folder > "$WORK/site/yy/y.html"
  loose page > "$WORK/site/zz/z.html"
  chown -R 65534:65534 "$WORK/site"
  s1=$(md5 "$WORK/secret/secret.html") s2=$(md5 "$WORK/secret/dir/page.html")
  # Pages are worked in the order of their file numbers, which the
  # filesystem picks: the first one holds the run, the other two are swapped
  # for links while it waits, one page and one folder.
  mapfile -t order < <(for p in aa/a.html yy/y.html zz/z.html; do
                         echo "$(stat -c %i "$WORK/site/$p") $p"; done | sort -n | cut -d' ' -f2)
  held=${order[0]} page=${order[1]} folder=${order[2]}
  first=$(stat -c %i "$WORK/site/$held")
  held_run rename,renameat,renameat2 -r "$WORK/site"
  wait_until replaced "$WORK/site/$held" "$first"
  as_nobody ln -s "$WORK/secret/secret.html" "$WORK/site/${page%/*}/new" &&
    as_nobody mv -T "$WORK/site/${page%/*}/new" "$WORK/site/$page"
  as_nobody mv "$WORK/site/${folder%/*}" "$WORK/site/${folder%/*}.old" &&
    as_nobody ln -s "$WORK/secret/dir" "$WORK/site/${folder%/*}"
  cp "$WORK/secret/dir/page.html" "$WORK/secret/dir/${folder#*/}" 2>/dev/null; chmod 600 "$WORK/secret/dir/${folder#*/}"
  s3=$(md5 "$WORK/secret/dir/${folder#*/}")
  finish
  [ "$(md5 "$WORK/secret/secret.html")" = "$s1" ] || fail "round $round: root's file behind a swapped page link was rewritten"
  [ "$(md5 "$WORK/secret/dir/page.html")" = "$s2" ] && [ "$(md5 "$WORK/secret/dir/${folder#*/}")" = "$s3" ] ||
    fail "round $round: a page in root's folder behind a swapped folder link was rewritten"
  [ "$rc" -eq 1 ] || fail "round $round: exit $rc, want 1: $(cat "$WORK/err")"
  grep -qF "site/$page: is a symbolic link" "$WORK/err" && grep -qF "site/$folder: is a symbolic link" "$WORK/err" ||
    fail "round $round: the swapped links were not named: $(cat "$WORK/err")"
  rm -f "$WORK/secret/dir/${folder#*/}"
done
note "links swapped in after the walk: $rounds round(s), nothing outside the tree changed"

# 1b. The same swaps during a run into an output tree: nothing behind the
#     links is read, so nothing of root's reaches the tree. As in 1, the
#     page with the lowest file number is worked first and holds the run.
rm -rf "$WORK/site" "$WORK/tree"
mkdir -p "$WORK/site/aa" "$WORK/site/yy" "$WORK/site/zz" "$WORK/secret/dir"
loose first > "$WORK/site/aa/a.html"
loose folder > "$WORK/site/yy/y.html"
loose page > "$WORK/site/zz/z.html"
chown -R 65534:65534 "$WORK/site"
mapfile -t order < <(for p in aa/a.html yy/y.html zz/z.html; do
                       echo "$(stat -c %i "$WORK/site/$p") $p"; done | sort -n | cut -d' ' -f2)
held=${order[0]} page=${order[1]} folder=${order[2]}
loose 'secret below' > "$WORK/secret/dir/${folder#*/}"; chmod 600 "$WORK/secret/dir/${folder#*/}"
held_run rename,renameat,renameat2,linkat -r -o "$WORK/tree" "$WORK/site"
wait_until test -f "$WORK/tree/$held"
as_nobody ln -s "$WORK/secret/secret.html" "$WORK/site/${page%/*}/new" &&
  as_nobody mv -T "$WORK/site/${page%/*}/new" "$WORK/site/$page"
as_nobody mv "$WORK/site/${folder%/*}" "$WORK/site/${folder%/*}.old" &&
  as_nobody ln -s "$WORK/secret/dir" "$WORK/site/${folder%/*}"
finish
[ ! -e "$WORK/tree/$page" ] && [ ! -e "$WORK/tree/$folder" ] ||
  fail "output tree: a page behind a swapped link was read: $(ls -R "$WORK/tree")"
[ "$rc" -eq 1 ] || fail "output tree: exit $rc, want 1: $(cat "$WORK/err")"
grep -qF "site/$page: is a symbolic link" "$WORK/err" && grep -qF "site/$folder: is a symbolic link" "$WORK/err" ||
  fail "output tree: the swapped links were not named: $(cat "$WORK/err")"
rm -rf "$WORK/tree" "$WORK/secret/dir/${folder#*/}"
note "links swapped in during a run into an output tree: nothing behind them read"
# 1c. Into an output tree that is already there, with folders of nobody's
#     in it: below DIR everything is made, looked at, removed and written
#     through a handle on its folder, one name at a time, so a folder that
#     nobody swaps for a link meanwhile cannot carry a write or a removal out
#     of the tree. No path below DIR may reach the system.
rm -rf "$WORK/site" "$WORK/tree"
mkdir -p "$WORK/site/aa" "$WORK/site/yy/deep"
loose first > "$WORK/site/aa/a.html"
loose folder > "$WORK/site/yy/y.html"
loose deeper > "$WORK/site/yy/deep/d.html"
"$CLI" -r -o "$WORK/tree" "$WORK/site" > /dev/null
chown -R 65534:65534 "$WORK/tree/yy"
ln -s "$WORK/secret" "$WORK/tree/yy/link.html"
loose again > "$WORK/site/yy/y.html"
touch "$WORK/site/yy/link.html"
rc=0; strace -f -o "$WORK/trace" -e trace=%file,%desc "$CLI" -r -o "$WORK/tree" "$WORK/site" > "$WORK/out" 2> "$WORK/err" || rc=$?
[ "$rc" -eq 0 ] || fail "existing output tree: exit $rc: $(cat "$WORK/err")"
below=$(grep -F "\"$WORK/tree/" "$WORK/trace" || true)
[ -z "$below" ] || fail "existing output tree: paths below DIR reached the system: $below"
[ -f "$WORK/tree/yy/link.html" ] && [ ! -L "$WORK/tree/yy/link.html" ] && [ -d "$WORK/secret" ] ||
  fail "existing output tree: the link in DIR was not replaced by a file of its own"
cmp -s "$WORK/tree/yy/deep/d.html" <("$CLI" - < "$WORK/site/yy/deep/d.html") ||
  fail "existing output tree: a page deep below was not written"
rm -rf "$WORK/site" "$WORK/tree"
note "into an existing output tree every step below DIR goes through a folder handle"
# A run into a fresh output tree killed in the middle of writing a page:
# every page there is whole, the one being written is not there at all.
rm -rf "$WORK/site" "$WORK/tree" "$WORK/whole"
mkdir -p "$WORK/site/sub"
for n in 1 2 3; do loose "$n" > "$WORK/site/sub/p$n.html"; done
"$CLI" -r -o "$WORK/whole" "$WORK/site" > /dev/null
strace -f -o /dev/null -e trace=write -e inject=write:signal=KILL:when=2 \
  "$CLI" -j 1 -r -o "$WORK/tree" "$WORK/site" > /dev/null 2>&1 || true
[ "$(find "$WORK/tree" -type f | wc -l)" -eq 1 ] || fail "killed output run: not one page in the tree: $(ls -aR "$WORK/tree")"
for f in "$WORK"/tree/sub/*; do
  cmp -s "$f" "$WORK/whole/sub/${f##*/}" || fail "killed output run: ${f##*/} is not whole"
done
rm -rf "$WORK/site" "$WORK/tree" "$WORK/whole"
note "a run into an output tree killed while writing leaves whole pages only"

# 2. Another program between the new copy and the rename.
for change in edit chmod link; do
  rm -rf "$WORK/one"; mkdir "$WORK/one"
  loose one > "$WORK/one/p.html"
  chmod 644 "$WORK/one/p.html"
  held_run fchmod "$WORK/one/p.html"
  wait_until has_tmp "$WORK/one"
  case $change in
    edit) printf 'theirs\n' >> "$WORK/one/p.html" ;;
    chmod) chmod 640 "$WORK/one/p.html" ;;
    link) ln "$WORK/one/p.html" "$WORK/one/second" ;;
  esac
  want=$(md5 "$WORK/one/p.html")
  finish
  [ "$(md5 "$WORK/one/p.html")" = "$want" ] || fail "$change meanwhile: the page was rewritten over it"
  grep -qF "changed by another program" "$WORK/err" || fail "$change meanwhile: not reported: $(cat "$WORK/err")"
  [ "$rc" -eq 1 ] || fail "$change meanwhile: exit $rc"
  [ "$(count_tmp "$WORK/one")" -eq 0 ] || fail "$change meanwhile: temporary file left"
  case $change in
    chmod) [ "$(stat -c %a "$WORK/one/p.html")" = 640 ] || fail "chmod meanwhile was undone" ;;
    link) [ "$(stat -c %i "$WORK/one/p.html")" = "$(stat -c %i "$WORK/one/second")" ] || fail "the new link was split off" ;;
  esac
done
note "edit, chmod and link between the copy and the rename: the other program wins"

# 3. Nothing is opened for writing to find out what it is.
rm -rf "$WORK/kinds"; mkdir "$WORK/kinds"
loose a > "$WORK/kinds/a.html"
loose b > "$WORK/kinds/b.html"; ln "$WORK/kinds/b.html" "$WORK/kinds/b2.html"
mkfifo "$WORK/kinds/fifo.html"
ln -s /dev/null "$WORK/kinds/null.html"
writes() {
  # Opens with write access, less new temporary files and reopens of a file already known regular.
  { grep -E 'open(at)?\(.*O_(WRONLY|RDWR)' "$1" || true; } | { grep -vE 'O_CREAT|"/proc/self/fd/' || true; }
}
strace -f -o "$WORK/trace" -e trace=open,openat "$CLI" "$WORK"/kinds/*.html /dev/zero > /dev/null 2>&1 || true
bad=$(writes "$WORK/trace")
[ -z "$bad" ] || fail "opened with write access to find out what it is: $bad"
if [ "$mode" = full ]; then
  loose flip > "$WORK/kinds/flip.real"
  ( while :; do
      ln -sfn fifo.html "$WORK/kinds/flip.tmp" && mv -T "$WORK/kinds/flip.tmp" "$WORK/kinds/flip.html"
      ln -sfn /dev/null "$WORK/kinds/flip.tmp" && mv -T "$WORK/kinds/flip.tmp" "$WORK/kinds/flip.html"
      cp "$WORK/kinds/flip.real" "$WORK/kinds/flip.tmp" && mv -T "$WORK/kinds/flip.tmp" "$WORK/kinds/flip.html"
    done ) &
  flipper=$!
  for i in $(seq 1 200); do
    strace -f -o "$WORK/trace" -e trace=open,openat "$CLI" "$WORK/kinds/flip.html" > /dev/null 2>&1 || true
    bad=$(writes "$WORK/trace")
    [ -z "$bad" ] || { kill "$flipper"; fail "run $i: opened with write access: $bad"; }
  done
  kill "$flipper"; wait "$flipper" 2>/dev/null || true
  note "200 runs over a page flipped between a file, a FIFO link and a /dev/null link"
fi
[ -p "$WORK/kinds/fifo.html" ] || fail "the FIFO was replaced"
note "no open with write access of anything not known to be a regular file"

# 4. Signals: the file being worked is finished, then the report.
for sig in INT TERM HUP; do
  rm -rf "$WORK/sig"; mkdir "$WORK/sig"
  for n in 1 2 3; do loose "$n" > "$WORK/sig/p$n.html"; done
  $REF manifest "$WORK/sig" > "$WORK/manifest"
  first=$(stat -c %i "$WORK/sig/p1.html")
  held_run rename,renameat,renameat2 "$WORK"/sig/p*.html
  wait_until replaced "$WORK/sig/p1.html" "$first"
  pid=$(pgrep -P "$runner" -x "$(basename "$CLI")" || pgrep -f -n "^$CLI " || true)
  [ -n "$pid" ] || fail "SIG$sig: cannot find the run"
  kill -s "$sig" "$pid"
  finish
  want=$((128 + $(kill -l "$sig")))
  [ "$rc" -eq "$want" ] || fail "SIG$sig: exit $rc, want $want: $(cat "$WORK/err")"
  report_ok "$WORK/out" || fail "SIG$sig: no report"
  line=$($REF check "$WORK/manifest" "$WORK/sig") || fail "SIG$sig: $line"
  [ "$(md5 "$WORK/sig/p1.html")" != "$(grep '^p1.html	' "$WORK/manifest" | cut -f3)" ] || fail "SIG$sig: the file being worked was not finished"
  [ "$(md5 "$WORK/sig/p3.html")" = "$(grep '^p3.html	' "$WORK/manifest" | cut -f3)" ] || fail "SIG$sig: the run went on after the signal"
  [ "$(count_tmp "$WORK/sig")" -eq 0 ] || fail "SIG$sig: temporary file left"
done
# A second SIGINT ends the run at once (no report), yet not in the middle of
# a write: the first comes while the first page is measured, the second while
# its new copy is written; the page is finished, then the program ends.
rm -rf "$WORK/sig"; mkdir "$WORK/sig"
for n in 1 2; do loose "$n" > "$WORK/sig/p$n.html"; done
$REF manifest "$WORK/sig" > "$WORK/manifest"
strace -f -o /dev/null -e trace=faccessat2,fchmod -e inject=faccessat2:delay_exit=1500000:when=1 \
  -e inject=fchmod:delay_exit=3000000:when=1 "$CLI" -j 1 "$WORK"/sig/p*.html > "$WORK/out" 2> "$WORK/err" &
runner=$!
wait_until pgrep -P "$runner" -x "$(basename "$CLI")"
pid=$(pgrep -P "$runner" -x "$(basename "$CLI")")
sleep 0.5; kill -s INT "$pid"
wait_until has_tmp "$WORK/sig"
kill -s INT "$pid"
finish
[ "$rc" -eq 130 ] || fail "second SIGINT: exit $rc, want 130"
[ ! -s "$WORK/out" ] || fail "second SIGINT: the run did not end at once: $(cat "$WORK/out")"
line=$($REF check "$WORK/manifest" "$WORK/sig") || fail "second SIGINT: $line"
[ "$(count_tmp "$WORK/sig")" -eq 0 ] || fail "second SIGINT: temporary file left"
compressed "$WORK/sig/p1.html" || fail "second SIGINT: the page being written was not finished"
[ "$(md5 "$WORK/sig/p2.html")" = "$(grep '^p2.html	' "$WORK/manifest" | cut -f3)" ] || fail "second SIGINT: the run went on"
note "SIGINT, SIGTERM, SIGHUP: file finished, report printed, exit 130/143/129; a second SIGINT ends at once, leaving every page whole"
# 5. Writers that hold the page open, or open it at the switch.
rm -rf "$WORK/w"; mkdir "$WORK/w"
loose held > "$WORK/w/held.html"
loose late > "$WORK/w/late.html"
exec 7>> "$WORK/w/held.html"
rc=0; "$CLI" "$WORK/w/held.html" > "$WORK/out" 2> "$WORK/err" || rc=$?
echo 'appended after the run' >&7
exec 7>&-
grep -qx 'appended after the run' "$WORK/w/held.html" || fail "a line appended through a held descriptor was lost"
grep -qF "held.html: in use by another program" "$WORK/err" || fail "a page held open was not named: $(cat "$WORK/err")"
[ "$rc" -eq 1 ] || fail "page held open: exit $rc"
# Held before the switch: the writer's open finds the old file and waits.
held_run renameat2,rename,renameat enter "$WORK/w/late.html"
wait_until has_tmp "$WORK/w"
( echo 'appended at the switch' >> "$WORK/w/late.html" ) &
writer=$!
finish
wait "$writer"
grep -qx 'appended at the switch' "$WORK/w/late.html" || fail "a line appended by a program that opened the page at the switch was lost"
grep -qF "late.html: in use by another program" "$WORK/err" || fail "the page opened at the switch was not named: $(cat "$WORK/err")"
[ "$(count_tmp "$WORK/w")" -eq 0 ] || fail "writers: temporary file left"
note "appenders holding the page or opening it at the switch lose nothing"
# 6. A deep folder swapped while the run climbs back to it.
rm -rf "$WORK/deep"
chain=$WORK/deep; folders=()
for level in $(seq 0 20); do mkdir -p "$chain"; folders+=("$chain"); chain=$chain/d; done
# Deepest first: pages are worked in the order of their file numbers, so
# the run climbs the chain, past the handles it keeps.
for ((i = ${#folders[@]} - 1; i >= 0; i--)); do loose "level $i" > "${folders[i]}/p.html"; done
chown -R 65534:65534 "$WORK/deep"
held_run rename,renameat,renameat2 -r "$WORK/deep"
wait_until compressed "${folders[20]}/p.html"
# A copy made without opening the old pages: an open would be seen by the
# run as another program's, at the page it holds.
as_nobody mv "$WORK/deep/d" "$WORK/deep/d.old"
for folder in "${folders[@]:1}"; do
  as_nobody mkdir "$folder" && loose copy | as_nobody tee "$folder/p.html" > /dev/null
done
finish
[ "$rc" -eq 1 ] || fail "deep swap: exit $rc, want 1: $(cat "$WORK/err")"
for f in $(find "$WORK/deep/d" -name p.html); do
  grep -q copy "$f" && ! compressed "$f" || fail "deep swap: a page of the copy was worked: $f"
done
compressed "$WORK/deep/p.html" || fail "deep swap: the page above the swapped folder was not worked"
missing=0
for f in $(find "$WORK/deep/d.old" -name p.html); do
  compressed "$f" && continue
  shown=${f/\/d.old\//\/d\/}
  grep -qF "${shown#"$WORK/"}: missing (cannot open folder $WORK/deep/d" "$WORK/err" ||
    fail "deep swap: a page left alone was not named with its folder: $f: $(cat "$WORK/err")"
  missing=$((missing + 1))
done
[ "$missing" -gt 0 ] || fail "deep swap: the run never came back to the swapped folder"
note "a deep folder swapped during the climb: the copy untouched, $missing page(s) below it named with their folder"
echo "PASS"
