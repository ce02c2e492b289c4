#!/usr/bin/env bash
# One run of quillet-cli over every kind of awkward entry at once: missing,
# folder, FIFO, /dev/zero, socket, unreadable, read-only, symbolic link, hard
# link, 0-byte, NUL bytes, UTF-16 and UTF-8 with a BOM, a name with blanks,
# quotes, a newline and bytes that are not UTF-8, a path longer than 255 bytes
# and one longer than PATH_MAX, a name of 255 bytes, a page in a folder that
# takes no new file (rewritten in place). None may hang or crash; only the compressible
# files change; the totals, the names on standard error and the exit status
# must be true. Run once as root and once as nobody (unreadable only there).
#   bad-entries.sh CLI
set -euo pipefail
CLI=$1
source "$(dirname "$0")/lib.sh"
need_cli
make_work bad
chmod 755 "$WORK"
# A copy of the program where nobody can reach it (the build may sit in /root).
cp "$CLI" "$WORK/quillet-cli"
CLI=$WORK/quillet-cli
nobody_ok=0
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null &&
   setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$CLI" 2>/dev/null; then
  nobody_ok=1
fi

# Builds the entries below $1 for the user $2; prints nothing. Sets the
# arrays entries (the arguments), skipped (a word from the name of each entry
# that must be reported) and compressible (files whose bytes must change).
build() {
  local t=$1 user=$2
  mkdir -p "$t/target" "$t/folder.html"
  printf '   <p>page</p>\n\n\t<b>x</b>\n' > "$t/plain.html"
  printf '<p>compact</p>\r\n' > "$t/compact.html"
  : > "$t/empty.html"
  mkfifo "$t/fifo.html"
  perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die $!' \
    "$t/socket.html"
  printf '  <p>secret</p>\n' > "$t/unreadable.html"
  printf '  <p>read only</p>\n\n' > "$t/readonly.html"
  printf '    <p>through the link</p>\n\n' > "$t/target/real.html"
  ln -s target/real.html "$t/link.html"
  printf '    <p>two names</p>\n\n\n' > "$t/hard1.html"
  ln "$t/hard1.html" "$t/hard2.html"
  printf '  <p>a\0b</p>\n\n  <p>c</p>\n' > "$t/nul.html"
  printf '\xff\xfe \x00 \x00<\x00p\x00>\x00\r\x00\n\x00' > "$t/utf16.html"
  printf '\xef\xbb\xbf  <p>bom</p>\n\n  <p>x</p>\n' > "$t/utf8bom.html"
  weird=$(printf '%s/we ird "dq" '"'"'sq'"'"'\nnl\xff\xfe.html' "$t")
  printf '\t\t<p>odd name</p>\n\n' > "$weird"
  # A deep folder: the path is well past 255 bytes, each part within NAME_MAX.
  deep=$t
  for i in 1 2 3 4 5 6; do deep=$deep/$(printf 'd%02d_%060d' "$i" 0); done
  mkdir -p "$deep"
  deep=$deep/deep.html
  printf '   <p>deep</p>\n\n' > "$deep"
  # Longer than PATH_MAX: built one folder at a time.
  toolong=$t
  (cd "$t" && for i in $(seq 1 20); do d=$(printf 'x%02d_%0240d' "$i" 0); mkdir "$d"; cd "$d"; done &&
    printf '   <p>too long</p>\n' > toolong.html)
  for i in $(seq 1 20); do toolong=$toolong/$(printf 'x%02d_%0240d' "$i" 0); done
  toolong=$toolong/toolong.html

  # A name of 255 bytes: the temporary file's name must still fit.
  longname=$t/$(printf 'n%.0s' $(seq 1 250)).html
  printf '  <p>long name</p>\n\n' > "$longname"
  # A folder that takes no new file (for nobody): rewritten in place.
  mkdir "$t/locked"
  printf '  <p>locked folder</p>\n\n' > "$t/locked/page.html"

  chmod 0444 "$t/readonly.html"
  if [ "$user" = nobody ]; then
    chown -R 65534:65534 "$t"
    chown -h 65534:65534 "$t/link.html"
    chown 0:0 "$t/unreadable.html"
    chmod 0600 "$t/unreadable.html"
    chown 0:0 "$t/locked"
  fi

  entries=("$t/plain.html" "$t/compact.html" "$t/empty.html" "$t/missing.html" "$t/folder.html" "$t/fifo.html"
    /dev/zero "$t/socket.html" "$t/unreadable.html" "$t/readonly.html" "$t/link.html" "$t/hard1.html"
    "$t/nul.html" "$t/utf16.html" "$t/utf8bom.html" "$weird" "$deep" "$toolong" "$longname" "$t/locked/page.html")
  skipped=(missing.html folder.html fifo.html /dev/zero socket.html readonly.html nul.html utf16.html toolong.html)
  compressible=("$t/plain.html" "$t/target/real.html" "$t/hard1.html" "$t/hard2.html" "$t/utf8bom.html" "$weird" "$deep" "$longname" "$t/locked/page.html")
  if [ "$user" = nobody ]; then skipped+=(unreadable.html); else compressible+=("$t/unreadable.html"); fi
}

md5() { md5sum < "$1" | cut -d' ' -f1; }

# Runs the whole check for one user.
check_user() {
  local user=$1 t=$WORK/$1
  mkdir "$t"
  build "$t" "$user"
  local run=()
  [ "$user" = nobody ] && run=(setpriv --reuid=65534 --regid=65534 --clear-groups)

  # What must happen to each regular file, and the totals.
  declare -A before want
  local f old=0 new=0
  while IFS= read -r -d '' f; do before[$f]=$(md5 "$f"); want[$f]=${before[$f]}; done < <(find "$t" -type f ! -name toolong.html -print0)
  for f in "${compressible[@]}"; do
    want[$f]=$(perl "$FAULTS_DIR/reference.pl" expect "$f" | md5sum | cut -d' ' -f1)
    [ "${want[$f]}" != "${before[$f]}" ] || fail "fixture: $f would not change"
  done
  # Measured sizes: regular files the user may write (a link counts as its target).
  for f in "$t/plain.html" "$t/compact.html" "$t/link.html" "$t/hard1.html" "$t/utf8bom.html" "$weird" "$deep" \
      "$t/nul.html" "$t/utf16.html" "$longname" "$t/locked/page.html"; do
    old=$((old + $(stat -L -c %s "$f")))
  done
  [ "$user" = root ] && old=$((old + $(stat -c %s "$t/unreadable.html")))
  for f in "$t/plain.html" "$t/compact.html" "$t/target/real.html" "$t/hard1.html" "$t/utf8bom.html" "$weird" "$deep" \
      "$t/nul.html" "$t/utf16.html" "$longname" "$t/locked/page.html"; do
    if [ "${want[$f]}" = "${before[$f]}" ]; then new=$((new + $(stat -c %s "$f")));
    else new=$((new + $(perl "$FAULTS_DIR/reference.pl" expect "$f" | wc -c))); fi
  done
  [ "$user" = root ] && new=$((new + $(perl "$FAULTS_DIR/reference.pl" expect "$t/unreadable.html" | wc -c)))
  local pct=0
  [ "$old" -gt 0 ] && pct=$(( (old - new) * 100 / old ))
  local ino; ino=$(stat -c %i "$t/hard1.html")

  local rc=0
  timeout -k 5 60 "${run[@]}" "$CLI" -- "${entries[@]}" > "$WORK/out" 2> "$WORK/err" || rc=$?
  [ "$rc" -ne 124 ] && [ "$rc" -ne 137 ] || fail "$user: the run hung"
  cp "$WORK/err" "$WORK/err0"
  [ "$rc" -lt 128 ] || fail "$user: the run crashed with signal $((rc - 128)): $(tail -3 "$WORK/err")"
  [ "$rc" -eq 1 ] || fail "$user: exit $rc with skipped entries, want 1: $(cat "$WORK/err")"
  printf 'Total old size: %s bytes\nTotal new size: %s bytes\nCompression percentage: %s%%\n' "$old" "$new" "$pct" |
    diff - "$WORK/out" > "$WORK/diff" || fail "$user: the report is wrong:"$'\n'"$(cat "$WORK/diff")"
  for f in "${skipped[@]}"; do
    grep -qF -- "$f" "$WORK/err" || fail "$user: $f was skipped without a word: $(cat "$WORK/err")"
  done
  for f in "${compressible[@]}" "$t/compact.html" "$t/empty.html"; do
    if grep -qF -- "$(basename "$f")" "$WORK/err"; then fail "$user: $f reported as skipped: $(cat "$WORK/err")"; fi
  done
  local changed=0
  for f in "${!before[@]}"; do
    [ -e "$f" ] || fail "$user: $f is gone"
    [ "$(md5 "$f")" = "${want[$f]}" ] || fail "$user: $f holds the wrong bytes"
    [ "${want[$f]}" = "${before[$f]}" ] || changed=$((changed + 1))
  done
  [ "$(cd "$t" && for i in $(seq 1 20); do cd "$(printf 'x%02d_%0240d' "$i" 0)"; done && cat toolong.html)" = '   <p>too long</p>' ] ||
    fail "$user: the file beyond PATH_MAX changed"
  [ -L "$t/link.html" ] && [ "$(readlink "$t/link.html")" = target/real.html ] || fail "$user: the link is no longer a link"
  [ "$(stat -c %i:%h "$t/hard1.html")" = "$ino:2" ] && [ "$(stat -c %i "$t/hard2.html")" = "$ino" ] ||
    fail "$user: the hard links were split"
  [ "$(stat -c %a "$t/readonly.html")" = 444 ] || fail "$user: the read-only file's mode changed"
  [ "$(count_tmp "$t")" -eq 0 ] || fail "$user: temporary files left"
  [ -p "$t/fifo.html" ] && [ -S "$t/socket.html" ] && [ -d "$t/folder.html" ] && [ -c /dev/zero ] ||
    fail "$user: a special entry was replaced"

  # The same good entries once more: all compact now, so exit 0 and 0%.
  rc=0
  timeout -k 5 60 "${run[@]}" "$CLI" -- "$t/plain.html" "$t/compact.html" "$t/empty.html" "$t/link.html" \
    "$t/hard1.html" "$t/utf8bom.html" "$weird" "$deep" "$longname" "$t/locked/page.html" > "$WORK/out" 2> "$WORK/err" || rc=$?
  [ "$rc" -eq 0 ] || fail "$user: a run over compact files exited $rc: $(cat "$WORK/err")"
  grep -qx 'Compression percentage: 0%' "$WORK/out" || fail "$user: second run: $(cat "$WORK/out")"
  echo "$user: ${#entries[@]} entries, $changed files changed, ${#skipped[@]} named as skipped, exit 1; totals $old -> $new ($pct%)"
}

check_user root; [ -n "${SHOW_ERR:-}" ] && cat "$WORK/err0" || true
if [ "$nobody_ok" -eq 1 ]; then
  check_user nobody
else
  echo "nobody: not checked (not root, or setpriv cannot drop to uid 65534)"
fi
echo "PASS"
